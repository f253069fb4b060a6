#include <vintrel_receiver/CmdTCPServer.h>

#include "AsciiEncoding.h"
#include "ServerContext.h"

#include <memory>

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

// A text block after a reply: one line each, a line that begins with "." gets
// another in front, and a line of "." alone ends the block.
void AppendTextBlock(std::string &wire, const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        if (!line.empty() && line.front() == '.') {
            wire += '.';
        }
        AppendEncodedAscii(wire, line);
        wire += "\r\n";
    }
    wire += ".\r\n";
}

// The connection's record for the handler, made on its first line.
TIdCommand &CommandRecord(TIdServerContext &context, std::size_t handlerIndex, const TIdCommandHandler &handler)
{
    std::vector<std::unique_ptr<TIdCommand>> &commands = context.LineWorkspace().Commands;
    if (commands.size() <= handlerIndex) {
        commands.resize(handlerIndex + 1);
    }
    if (!commands[handlerIndex]) {
        commands[handlerIndex] = std::make_unique<TIdCommand>(handler, context);
    }
    return *commands[handlerIndex];
}

// What a connection's buffers for lines hold, in use or not.
std::size_t HeldForLines(TIdServerContext &context)
{
    const TIdLineWorkspace &workspace = context.LineWorkspace();
    std::size_t bytes = context.Connection().BufferBytes() + workspace.Text.capacity() + workspace.Wire.capacity();
    for (const std::unique_ptr<TIdCommand> &command : workspace.Commands) {
        if (command) {
            bytes += command->BufferBytes();
        }
    }
    return bytes;
}

}  // namespace

TIdCmdTCPServer::~TIdCmdTCPServer()
{
    Deactivate();
}

void TIdCmdTCPServer::BeforeListening()
{
    AddHelpCommand();
    unknownCommandWire_ = FormattedReply(ReplyUnknownCommand, ReplyTexts);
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

void TIdCmdTCPServer::DoConnect(TIdServerContext &context)
{
    context.Connection().SetFaults(&Faults, normalReplyWire_.empty() ? std::string_view() : normalReplyWire_.front());
    if (Greeting.Code != 0) {
        context.Connection().Write(FormattedReply(Greeting, ReplyTexts));
    }
}

bool TIdCmdTCPServer::DoExecute(TIdServerContext &context)
{
    TIdLineWorkspace &workspace = context.LineWorkspace();
    std::string_view bytes;
    if (context.Connection().ReadLn(bytes) != TIdIOHandler::TReadLn::Line) {
        return false;
    }
    if (workspace.TimedRead != context.Connection().ReadCount()) {
        workspace.TimedRead = context.Connection().ReadCount();
        workspace.ReadArrivedAt = TIdContext::TClock::now();
    }
    context.SetLineArrivedAt(workspace.ReadArrivedAt);
    if (bytes.empty()) {
        return true;
    }
    // A line read while reading is held waits here, unhandled and unanswered;
    // the replies to the lines before it do not wait with it.
    if (ReadPause.Held()) {
        context.Connection().Flush();
        // Reading is held anyway: the replies a fault delays go first.
        context.Connection().FinishDeferred();
        if (!ReadPause.WaitWhileHeld(context.StopToken(), context.Connection().Streaming(), workspace.PauseShare)) {
            return false;
        }
    }
    DecodeAscii(bytes, workspace.Text);
    if (OnBeforeCommandHandler) {
        OnBeforeCommandHandler(*this, workspace.Text, context);
    }
    HandleCommand(context);
    if (context.Connection().FaultsOn() && EndsOnPurpose(context)) {
        return false;
    }
    // Nothing of a line outlives its reply; only the buffers' room stays,
    // until the connection goes quiet (DoIdle).
    workspace.Text.clear();
    context.SetLineBufferBytes(HeldForLines(context));
    return true;
}

bool TIdCmdTCPServer::EndsOnPurpose(TIdServerContext &context)
{
    const std::uint64_t lines = ++context.LineWorkspace().LinesWhileFaulty;
    const std::uint64_t closeAfter = Faults.CloseAfterLines();
    const std::uint64_t resetAfter = Faults.ResetAfterLines();
    const bool reset = resetAfter > 0 && lines >= resetAfter && (closeAfter == 0 || resetAfter <= closeAfter);
    const bool close = !reset && closeAfter > 0 && lines >= closeAfter;
    if (!reset && !close) {
        return false;
    }
    // The reply to its last line goes first, whatever delays it.
    context.Connection().Flush();
    context.Connection().FinishDeferred();
    context.Connection().End(reset ? TIdEnding::Reset : TIdEnding::Close);
    return true;
}

void TIdCmdTCPServer::DoBeforeReplies(TIdServerContext &context)
{
    ReadPause.PassOn(context.LineWorkspace().PauseShare);
}

void TIdCmdTCPServer::DoIdle(TIdServerContext &context)
{
    TIdLineWorkspace &workspace = context.LineWorkspace();
    std::string().swap(workspace.Text);
    std::string().swap(workspace.Wire);
    for (const std::unique_ptr<TIdCommand> &command : workspace.Commands) {
        if (command) {
            command->GiveBack();
        }
    }
    context.SetLineBufferBytes(HeldForLines(context));
}

void TIdCmdTCPServer::HandleCommand(TIdServerContext &context)
{
    TIdLineWorkspace &workspace = context.LineWorkspace();
    for (std::size_t i = 0; i < CommandHandlers.size(); ++i) {
        const TIdCommandHandler &handler = CommandHandlers[i];
        if (!handler.Enabled) {
            continue;
        }
        TIdCommand &command = CommandRecord(context, i, handler);
        if (handler.Matches(workspace.Text, command.UnparsedParams)) {
            // The line's buffer and the record's trade places: both keep
            // their capacity for the lines to come.
            command.RawLine.swap(workspace.Text);
            RunCommand(i, context, command);
            return;
        }
    }
    context.Connection().WriteBuffered(unknownCommandWire_);
}

void TIdCmdTCPServer::RunCommand(std::size_t handlerIndex, TIdServerContext &context, TIdCommand &command)
{
    const TIdCommandHandler &handler = CommandHandlers[handlerIndex];
    command.Reset();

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
        if (normalReply && command.Response.empty()) {
            context.Connection().WriteBuffered(normalReplyWire_[handlerIndex]);
        } else {
            // Assembled in full first: one reply is one write.
            std::string &wire = context.LineWorkspace().Wire;
            wire.assign(normalReply ? normalReplyWire_[handlerIndex] : FormattedReply(command.Reply, ReplyTexts));
            if (!command.Response.empty()) {
                AppendTextBlock(wire, command.Response);
            }
            context.Connection().WriteBuffered(wire);
        }
    }
    if (command.Disconnect) {
        context.Connection().Flush();
        context.Connection().Close();
    }
    command.ForgetLine();
}
