#pragma once

#include <vintrel_receiver/Command.h>
#include <vintrel_receiver/TCPServer.h>

#include <functional>
#include <string>
#include <vector>

class TIdCmdTCPServer;
class TIdContext;

using TIdCmdTCPServerBeforeCommandEvent =
    std::function<void(TIdCmdTCPServer &ASender, std::string &AData, TIdContext &AContext)>;

// A line-command server: it greets every connection, reads it line by line,
// matches each non-empty line to the first enabled command handler whose
// command it names, runs that handler and sends its reply.
class TIdCmdTCPServer : public TIdTCPServer {
public:
    TIdCmdTCPServer() = default;
    ~TIdCmdTCPServer() override;

    TIdReply Greeting{200, {"Welcome"}};
    TIdReply ExceptionReply{500, {"Unknown Internal Error"}};
    TIdReply ReplyUnknownCommand{400, {"Unknown Command"}};
    TIdReply HelpReply{100, {"Help follows"}};  // non-empty: a "Help" command joins the table on first activation
    std::vector<TIdCommandHandler> CommandHandlers;

    // Sees every non-empty line before it is matched, and may rewrite it.
    TIdCmdTCPServerBeforeCommandEvent OnBeforeCommandHandler;

protected:
    void BeforeListening() override;
    void DoConnect(TIdServerContext &context) override;
    bool DoExecute(TIdServerContext &context) override;
    void DoIdle(TIdServerContext &context) override;
    void DoBeforeReplies(TIdServerContext &context) override;

private:
    void AddHelpCommand();
    void HandleCommand(TIdServerContext &context);
    void RunCommand(std::size_t handlerIndex, TIdServerContext &context, TIdCommand &command);
    // A line handled while a fault is on: true when the connection is to end
    // on purpose after it, and has.
    bool EndsOnPurpose(TIdServerContext &context);

    bool helpCommandAdded_ = false;
    // Each handler's NormalReply as it goes on the wire, made once per
    // activation: most lines are answered with it.
    std::vector<std::string> normalReplyWire_;
    std::string unknownCommandWire_;
};
