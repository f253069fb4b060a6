#include <vintrel_receiver/SplitSetUp.h>

#include "ListenQueue.h"

#include <utility>

void SetUpSplitServer(TIdCmdTCPServer &server,
                      std::uint16_t port,
                      TIdCmdTCPServerBeforeCommandEvent beforeCommand,
                      TIdCommandEvent onSplit)
{
    // Only what differs from the servers' defaults: the greeting, the
    // replies, no limit on connections and both address families are
    // theirs already.
    server.DefaultPort = port;
    server.ListenQueue = SystemMaxListenQueue();  // a short queue drops a burst's handshakes
    server.OnBeforeCommandHandler = std::move(beforeCommand);

    // One handler takes every line whole: "Split" and the line as sent.
    TIdCommandHandler split;
    split.Command = "Split";
    split.ParamDelimiter = ';';
    split.ParseParams = false;
    split.OnCommand = std::move(onSplit);
    server.CommandHandlers = {std::move(split)};
}

void MakeSplitCommand(std::string &line)
{
    line.insert(0, "Split ");
}
