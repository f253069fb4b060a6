#pragma once

// Loads at the edges of what a server is built for: a burst of connects at
// once, connects one after another, clients against a server short of
// descriptors, and a server left idle.

#include "LoadClient.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace bench {

struct BurstResult {
    std::size_t notGreeted = 0;
    double slowestMs = 0;  // of those greeted
};

// A non-blocking connect to 127.0.0.1:port, under way or done; an empty
// connection when it failed at once.
Connection StartConnect(std::uint16_t port);

// n non-blocking connects fired back to back, then every greeting awaited at
// once: a listen queue shorter than the burst drops handshakes, and those
// clients wait for the system's retries, seconds apart, or for good.
BurstResult RunBurst(std::uint16_t port, std::size_t n, Clock::duration limit);

// Connects, waits for the greeting and closes, one client after another,
// for `measure` or up to `cap` clients (each leaves a port in TIME_WAIT).
double AcceptsPerSecond(std::uint16_t port, Clock::duration measure, std::size_t cap);

struct LimitResult {
    std::size_t greeted = 0;
    std::size_t refused = 0;  // told to try again later and closed
    std::size_t hanging = 0;  // no word within the wait
};

// n clients at once against a server short of descriptors: each should be
// greeted or told "300", none left with nothing.
LimitResult RunAgainstDescriptorLimit(std::uint16_t port, std::size_t n, Clock::duration wait);

// How often the server's threads wake while nothing happens, over `watch`.
double IdleWakeUpsPerSecond(pid_t pid, Clock::duration watch);

}  // namespace bench
