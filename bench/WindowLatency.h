#pragma once

// How soon a single line shows in an idle window: from the moment its reply
// reaches the client to the paint of the view that shows its row.

#include "WindowBenchOptions.h"

#include <string>
#include <vector>

namespace bench {

struct LatencyToPaint {
    int lines = 0;
    double frameMs = 0;  // one display frame of the window's screen
    double p50Ms = -1;
    double maxMs = -1;
};

// Main thread, with the application and the main-thread queue made: lines
// sent one at a time, each after the window has been idle for a while.
LatencyToPaint MeasureLatencyToPaint(const WindowOptions &options, std::vector<std::string> &errors);

}  // namespace bench
