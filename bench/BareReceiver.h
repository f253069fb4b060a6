#pragma once

// The receiver set up as the window sets it up, but with a "Split" handler
// that keeps nothing: what is left of a line's cost is the receiver's own.

#include "CmdTCPServer.h"

#include <cstdint>
#include <string>

namespace bench {

inline void SetUpBareReceiver(TIdCmdTCPServer &server, std::uint16_t port)
{
    server.DefaultPort = port;
    server.Greeting = {200, {"Welcome"}};
    server.OnBeforeCommandHandler = [](TIdCmdTCPServer &, std::string &data, TIdContext &) {
        data.insert(0, "Split ");
    };
    TIdCommandHandler split;
    split.Command = "Split";
    split.ParseParams = false;
    split.NormalReply = {200, {}};
    split.OnCommand = [](TIdCommand &) {};
    server.CommandHandlers.push_back(std::move(split));
}

}  // namespace bench
