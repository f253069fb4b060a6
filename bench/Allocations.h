#pragma once

// Heap allocations made on the receiver's threads. malloc and its kin are
// replaced in window_bench; they count a call while counting is on, unless
// the calling thread is exempt (the main thread and the load clients).

#include "WindowBenchOptions.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace allocations {
extern std::atomic<bool> counting;
extern std::atomic<std::uint64_t> count;
extern thread_local bool exempt;
}  // namespace allocations

namespace bench {

// Allocations per line on the receiver's threads once every connection has
// its buffers: through the window, whose hand-off queues every line, and
// through a bare receiver set up as the window sets it up but whose handler
// keeps nothing, which is the receiver's own share.
struct AllocationResult {
    std::uint64_t lines = 0;
    std::optional<double> window;
    std::optional<double> receiver;
};

// Allocations per line over a pipelined flood after a warm-up, once through
// a fresh window and once through a bare receiver.
AllocationResult MeasureAllocations(const WindowOptions &options, std::vector<std::string> &errors);

}  // namespace bench
