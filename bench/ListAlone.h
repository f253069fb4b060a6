#pragma once

#include "WindowBenchOptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The list on its own, rows inserted straight into it on the main thread:
// what the store and the view cost, apart from the queue and the receiver.
struct ListAloneResult {
    std::uint64_t rows = 0;  // of 40 bytes
    double insertSeconds = 0;
    double cpuSeconds = 0;  // the main thread's, over the same insertions
    double rssPerRowBytes = -1;
    double selectCopySeconds = -1;
    std::uint64_t bigRows = 0;
    double bigRssMiB = -1;
    double paintMiddleMs = -1;  // the median of a few paints
    double clearBigMs = -1;
    std::uint64_t longRows = 0;  // of 16384 bytes
    double rssPerLongRowBytes = -1;

    double RowsPerSecond() const { return insertSeconds > 0 ? static_cast<double>(rows) / insertSeconds : 0; }
    double CpuPerRowUs() const { return rows > 0 ? cpuSeconds * 1e6 / static_cast<double>(rows) : -1; }
};

// Inserts rows straight into a fresh window's list, then selects and copies
// them all, fills the list far further, paints it in the middle, clears it,
// and fills it with rows as long as a line may be.
ListAloneResult MeasureListAlone(const WindowOptions &options, std::vector<std::string> &errors);

}  // namespace bench
