#include <vintrel_receiver/Command.h>

namespace {

constexpr char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the command word is compared, and only ASCII letters fold: a line's
// other bytes never reach a locale's case tables.
bool StartsWithIgnoringCase(std::string_view line, std::string_view word)
{
    if (line.size() < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (line[i] != word[i] && AsciiLower(line[i]) != AsciiLower(word[i])) {
            return false;
        }
    }
    return true;
}

// Cuts text at every delimiter into params, reusing the strings it holds.
void SplitParams(std::string_view text, char delimiter, std::vector<std::string> &params)
{
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(delimiter, start);
        if (count == params.size()) {
            params.emplace_back();
        }
        params[count++].assign(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    params.resize(count);
}

}  // namespace

bool TIdCommandHandler::Matches(std::string_view line, std::string &unparsedParams) const
{
    if (!StartsWithIgnoringCase(line, Command)) {
        return false;
    }
    // Every line the receiver dispatches has the word and its delimiter;
    // the word alone is the rarer case.
    if (line.size() > Command.size() && line[Command.size()] == CmdDelimiter) {
        unparsedParams.assign(line.substr(Command.size() + 1));
        return true;
    }
    if (line.size() == Command.size()) {
        unparsedParams.clear();
        return true;
    }
    return false;
}

void TIdCommand::Reset()
{
    if (CommandHandler.ParseParams && !UnparsedParams.empty()) {
        SplitParams(UnparsedParams, CommandHandler.ParamDelimiter, Params);
    } else {
        Params.clear();
    }
    Reply = CommandHandler.NormalReply;
    Response = CommandHandler.Response;
    PerformReply = true;
    Disconnect = CommandHandler.Disconnect;
}

void TIdCommand::GiveBack()
{
    std::string().swap(RawLine);
    std::string().swap(UnparsedParams);
    std::vector<std::string>().swap(Params);
}

std::size_t TIdCommand::BufferBytes() const
{
    std::size_t bytes = RawLine.capacity() + UnparsedParams.capacity() + Params.capacity() * sizeof(std::string);
    for (const std::string &param : Params) {
        bytes += param.capacity();
    }
    return bytes;
}

void TIdCommand::ForgetLine()
{
    RawLine.clear();
    UnparsedParams.clear();
    for (std::string &param : Params) {
        param.clear();
    }
}
