#include "CmdTCPServer.h"

#include "AsciiEncoding.h"
#include "Context.h"

namespace {

// A message's lines, as they go into a reply: CR LF, LF or CR end a line.
std::vector<std::string> SplitIntoLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

std::vector<std::string> SplitParams(std::string_view text, char delimiter)
{
    std::vector<std::string> params;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(delimiter, start);
        params.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return params;
        }
        start = end + 1;
    }
}

// A text block after a reply: one line each, a line that begins with "." gets
// another in front, and a line of "." alone ends the block.
std::string FormattedTextBlock(const std::vector<std::string> &lines)
{
    std::string wire;
    for (const std::string &line : lines) {
        if (!line.empty() && line.front() == '.') {
            wire += '.';
        }
        wire += EncodeAscii(line);
        wire += "\r\n";
    }
    wire += ".\r\n";
    return wire;
}

}  // namespace

TIdCmdTCPServer::~TIdCmdTCPServer()
{
    Deactivate();
}

void TIdCmdTCPServer::BeforeListening()
{
    AddHelpCommand();
    normalReplyWire_.clear();
    for (const TIdCommandHandler &handler : CommandHandlers) {
        normalReplyWire_.push_back(FormattedReply(handler.NormalReply, ReplyTexts));
    }
}

void TIdCmdTCPServer::AddHelpCommand()
{
    if (helpCommandAdded_ || HelpReply.Code == 0) {
        return;
    }
    helpCommandAdded_ = true;
    TIdCommandHandler help;
    help.Command = "Help";
    help.OnCommand = [this](TIdCommand &command) {
        command.Reply = HelpReply;
        for (const TIdCommandHandler &handler : CommandHandlers) {
            if (handler.Enabled) {
                command.Response.push_back(handler.Command);
            }
        }
    };
    CommandHandlers.push_back(std::move(help));
}

void TIdCmdTCPServer::DoConnect(TIdContext &context)
{
    if (Greeting.Code != 0) {
        context.Connection().Write(FormattedReply(Greeting, ReplyTexts));
    }
}

bool TIdCmdTCPServer::DoExecute(TIdContext &context)
{
    std::string bytes;
    if (context.Connection().ReadLn(bytes) != TIdIOHandler::TReadLn::Line) {
        return false;
    }
    if (bytes.empty()) {
        return true;
    }
    // A line read while reading is held waits here, unhandled and unanswered.
    if (ReadPause.Held() && !ReadPause.WaitWhileHeld(context.StopToken(), context.Connection().InputWaiting())) {
        return false;
    }
    std::string line = DecodeAscii(std::move(bytes));
    if (OnBeforeCommandHandler) {
        OnBeforeCommandHandler(*this, line, context);
    }
    HandleCommand(context, std::move(line));
    return true;
}

void TIdCmdTCPServer::HandleCommand(TIdContext &context, std::string line)
{
    std::string unparsedParams;
    for (std::size_t i = 0; i < CommandHandlers.size(); ++i) {
        if (CommandHandlers[i].Enabled && CommandHandlers[i].Matches(line, unparsedParams)) {
            RunCommand(i, context, std::move(line), std::move(unparsedParams));
            return;
        }
    }
    context.Connection().Write(FormattedReply(ReplyUnknownCommand, ReplyTexts));
}

void TIdCmdTCPServer::RunCommand(std::size_t handlerIndex,
                                 TIdContext &context,
                                 std::string line,
                                 std::string unparsedParams)
{
    const TIdCommandHandler &handler = CommandHandlers[handlerIndex];
    TIdCommand command(handler, context);
    command.RawLine = std::move(line);
    command.UnparsedParams = std::move(unparsedParams);
    if (handler.ParseParams && !command.UnparsedParams.empty()) {
        command.Params = SplitParams(command.UnparsedParams, handler.ParamDelimiter);
    }
    command.Reply = handler.NormalReply;
    command.Response = handler.Response;
    command.Disconnect = handler.Disconnect;

    try {
        if (handler.OnCommand) {
            handler.OnCommand(command);
        }
    } catch (const std::exception &failure) {
        command.Reply = {ExceptionReply.Code, SplitIntoLines(failure.what())};
        command.Response.clear();
        command.PerformReply = true;
    } catch (...) {
        command.Reply = {ExceptionReply.Code, {}};
        command.Response.clear();
        command.PerformReply = true;
    }

    if (command.PerformReply) {
        const bool normalReply =
            command.Reply.Code == handler.NormalReply.Code && command.Reply.Text == handler.NormalReply.Text;
        std::string wire = normalReply ? normalReplyWire_[handlerIndex] : FormattedReply(command.Reply, ReplyTexts);
        if (!command.Response.empty()) {
            wire += FormattedTextBlock(command.Response);
        }
        context.Connection().Write(wire);
    }
    if (command.Disconnect) {
        context.Connection().Close();
    }
}
