#include "SplitSetUp.h"

#include "ListenQueue.h"

#include <utility>

void SetUpSplitServer(TIdCmdTCPServer &server,
                      std::uint16_t port,
                      TIdCmdTCPServerBeforeCommandEvent beforeCommand,
                      TIdCommandEvent onSplit)
{
    server.DefaultPort = port;
    server.Bindings.clear();
    server.ListenQueue = SystemMaxListenQueue();  // a short queue drops a burst's handshakes
    server.MaxConnections = 0;
    server.Greeting = {200, {"Welcome"}};
    server.ExceptionReply = {500, {"Unknown Internal Error"}};
    server.ReplyUnknownCommand = {400, {"Unknown Command"}};
    server.HelpReply = {100, {"Help follows"}};
    server.MaxConnectionReply = {300, {"Too many connections. Try again later."}};
    server.OnBeforeCommandHandler = std::move(beforeCommand);

    TIdCommandHandler split;
    split.Command = "Split";
    split.CmdDelimiter = ' ';
    split.ParamDelimiter = ';';
    split.ParseParams = false;
    split.Disconnect = false;
    split.NormalReply = {200, {}};
    split.Enabled = true;
    split.Response = {};
    split.Tag = 0;
    split.OnCommand = std::move(onSplit);
    server.CommandHandlers = {std::move(split)};
}

void MakeSplitCommand(std::string &line)
{
    line.insert(0, "Split ");
}
