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

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Report {
    WindowOptions options;
    ListAloneResult listAlone;
    AllocationResult allocations;
    ListFloodResult flood;
    CloseResult closeIdle;
    CloseResult closeSenders;
    CloseResult closeFullList;
    std::optional<double> windowCpuPercent;  // of one core, see MeasureWindowCpu
    DetailsResult details;
    FindResult find;
    LatencyToPaint latency;
    std::vector<std::string> errors;
    bool Correct() const { return errors.empty(); }
};

void PrintTable(const Report &r);
// One flat object, so that a reader can take any figure by its name.
void PrintJson(const Report &r);

}  // namespace bench
