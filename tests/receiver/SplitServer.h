#pragma once

#include <vintrel_receiver/CmdTCPServer.h>
#include <vintrel_receiver/SplitSetUp.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A receiver set up as the window sets it up: the greeting, every line
// rewritten to "Split <line>" and handed to the one "Split" handler, which
// records the text here instead of queuing it for a list.
class SplitServer {
public:
    explicit SplitServer(std::uint16_t port = 0)
    {
        SetUpSplitServer(
            server,
            port,
            [](TIdCmdTCPServer &, std::string &data, TIdContext &) { MakeSplitCommand(data); },
            [this](TIdCommand &command) {
                if (failure) {
                    failure(command.UnparsedParams);
                }
                std::lock_guard lock(mutex_);
                received_.push_back(command.UnparsedParams);
            });
    }

    std::uint16_t Port(std::size_t binding = 0) const { return server.Bindings.at(binding).Port; }

    std::vector<std::string> Received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

    std::size_t ReceivedCount() const
    {
        std::lock_guard lock(mutex_);
        return received_.size();
    }

    TIdCmdTCPServer server;
    // Runs before a line is recorded; may throw to make the handler fail.
    std::function<void(const std::string &)> failure;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
};
