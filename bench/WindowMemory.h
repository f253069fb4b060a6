#pragma once

// What a row costs in resident memory, for the rows of a night-long run and
// for the flood's: a flood of realistic splits and one of the numbered
// 40-byte lines, each from its clients into a fresh window through the
// receiver, as a plug-in's lines come.

#include "WindowBenchOptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct RowMemory {
    std::uint64_t rows = 0;
    double textBytesPerRow = 0;
    // Beyond the empty window's resident memory, once the connections are
    // gone; and once the allocator has returned what the queue held at the
    // flood's peak, which is the list's own cost.
    double bytesPerRow = -1;
    double trimmedBytesPerRow = -1;
};

struct RowMemoryResult {
    RowMemory splits;
    RowMemory numbered;
};

// Main thread, with the application and the main-thread queue made:
// options.memoryRows lines of each kind from options.clients clients.
RowMemoryResult MeasureRowMemory(const WindowOptions &options, std::vector<std::string> &errors);

}  // namespace bench
