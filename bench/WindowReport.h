#pragma once

// window_bench's figures: a table for a reader, or one flat JSON line for
// the driver.

#include "Allocations.h"
#include "ListAlone.h"
#include "ListFlood.h"
#include "WindowBenchOptions.h"
#include "WindowClose.h"
#include "WindowCpu.h"
#include "WindowDetails.h"
#include "WindowFind.h"
#include "WindowLatency.h"
#include "WindowMemory.h"

#include <optional>
#include <string>
#include <vector>

namespace bench {

// What one flood showed: how fast the rows came into sight, and the worst
// lateness of the main loop meanwhile.
struct FloodRun {
    double rowsPerSecond = 0;
    double maxLateMs = 0;
};

struct Report {
    WindowOptions options;
    ListAloneResult listAlone;
    AllocationResult allocations;
    ListFloodResult flood;            // the last flood, whose full window is closed after
    std::vector<FloodRun> floodRuns;  // every flood, the last one too
    CloseResult closeIdle;
    CloseResult closeSenders;
    CloseResult closeFullList;
    PacedResult paced;       // into a window holding kSteadyRows
    PacedResult pacedEmpty;  // into an empty window
    DetailsResult details;
    RowMemoryResult memory;
    FindResult find;
    LatencyToPaint latency;
    std::vector<std::string> errors;
    bool Correct() const { return errors.empty(); }
    double WorstFloodStallMs() const;
    double MedianRowsPerSecond() const;
};

void PrintTable(const Report &r);
// One flat object, so that a reader can take any figure by its name.
void PrintJson(const Report &r);

}  // namespace bench
