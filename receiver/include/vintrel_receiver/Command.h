#pragma once

#include <vintrel_receiver/Reply.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TIdCommand;
class TIdContext;

using TIdCommandEvent = std::function<void(TIdCommand &ASender)>;

// One entry of the server's command table: the command word and what
// happens when a line names it.
struct TIdCommandHandler {
    std::string Command;
    char CmdDelimiter = ' ';    // separates the command word from the rest
    char ParamDelimiter = ' ';  // cuts the rest into Params when ParseParams
    bool ParseParams = true;
    bool Disconnect = false;  // close the connection after the reply
    TIdReply NormalReply{200, {}};
    bool Enabled = true;
    std::vector<std::string> Response;  // text block sent after the reply
    std::intptr_t Tag = 0;
    TIdCommandEvent OnCommand;

    // A line names this command when it begins with the word and
    // CmdDelimiter, or is the word itself; the word is compared without
    // regard to ASCII case. On a match, unparsedParams is what follows the
    // delimiter; it is assigned, so its capacity is reused.
    bool Matches(std::string_view line, std::string &unparsedParams) const;
};

// One dispatched line, as its command handler sees it. The handler may change
// the reply, the response and whether the connection closes afterwards.
// A connection keeps one record per command handler and sets it afresh for
// every line (Reset), so that its strings keep their capacity.
class TIdCommand {
public:
    TIdCommand(const TIdCommandHandler &commandHandler, TIdContext &context)
        : CommandHandler(commandHandler), Context(context)
    {
    }

    const TIdCommandHandler &CommandHandler;
    TIdContext &Context;
    std::string RawLine;         // the whole line as matched
    std::string UnparsedParams;  // the line after the command word and delimiter
    std::vector<std::string> Params;
    TIdReply Reply;
    std::vector<std::string> Response;
    bool PerformReply = true;
    bool Disconnect = false;

    // Everything but RawLine and UnparsedParams as the handler's settings
    // give it, before the handler runs: Params cut from UnparsedParams.
    void Reset();
    // Empties the line's texts once it has been answered, keeping their room.
    void ForgetLine();
    // Gives back that room too, once the connection has gone quiet.
    void GiveBack();
    // What the line's texts hold, in use or not.
    std::size_t BufferBytes() const;
};
