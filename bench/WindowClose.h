#pragma once

#include "LoadClient.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// How long the setting up of a close case (opening its clients) may take.
constexpr auto kSetUpLimit = std::chrono::seconds(60);

struct CloseResult {
    std::optional<double> ms;  // nothing when it was not measured
    std::uint64_t linesSent = 0;
    std::size_t stalled = 0;
};

// Shows a fresh window, has `setUp` open its clients on another thread while
// the main loop runs, as it does in the program, and then closes the window.
// The clients stay connected until the window is gone.
CloseResult MeasureClose(const char *what,
                         const std::function<void(std::uint16_t, std::vector<Connection> &, CloseResult &)> &setUp,
                         std::vector<std::string> &errors);

}  // namespace bench
