#pragma once

// What recording who sent each line and when costs: the list's memory and
// main-thread time per row with details, and the window's pipelined
// throughput with details recorded against the same window handing lines on
// without them.

#include "WindowBenchOptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct DetailsResult {
    std::uint64_t rows = 0;  // of 40 bytes, straight into the list
    double cpuPerRowUsWithout = -1;
    double cpuPerRowUsWith = -1;
    double rssPerRowBytesWith = -1;
    int connections = 0;
    double linesPerSecondWithout = 0;  // pipelined, the best of the rounds
    double linesPerSecondWith = 0;
};

// Main thread, with the application and the main-thread queue made: the
// list alone with options.listRows rows, and options.clients pipelined
// clients for options.pipelinedSeconds a round.
DetailsResult MeasureDetails(const WindowOptions &options, std::vector<std::string> &errors);

}  // namespace bench
