#pragma once

// The receiver set up as the window sets it up, but with a "Split" handler
// that keeps nothing: what is left of a line's cost is the receiver's own.

#include <vintrel_receiver/CmdTCPServer.h>
#include <vintrel_receiver/SplitSetUp.h>

#include <cstdint>
#include <string>

namespace bench {

inline void SetUpBareReceiver(TIdCmdTCPServer &server, std::uint16_t port)
{
    SetUpSplitServer(
        server,
        port,
        [](TIdCmdTCPServer &, std::string &data, TIdContext &) { MakeSplitCommand(data); },
        [](TIdCommand &) {});
}

}  // namespace bench
