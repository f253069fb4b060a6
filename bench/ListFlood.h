#pragma once

#include <vintrel_shell/fVintrelTestMainForm.h>
#include "WindowBenchOptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// One late tick of the timer, and where in the flood it came.
struct Stall {
    double lateMs = 0;
    double atSeconds = 0;
    int rows = 0;
    std::size_t pending = 0;  // insertions queued and not yet run
};

struct ListFloodResult {
    std::uint64_t rowsShown = 0;
    std::uint64_t badRows = 0;  // missing, doubled, garbled or out of their client's order
    double shownSeconds = 0;
    double mainCpuSeconds = 0;     // the main thread's processor time until then
    double processCpuSeconds = 0;  // and every thread's, the clients' included
    std::uint64_t paints = 0;      // of the list's view, until every row was shown
    double refreshHz = 60;         // the screen's, which caps how often the view paints
    double maxLateMs = 0;
    double p99LateMs = 0;
    std::size_t timerTicks = 0;
    std::vector<Stall> worst;   // the ticks that came latest, worst first
    double repliedSeconds = 0;  // until the clients had every reply
    long rssBeforeKiB = -1;
    long rssAfterKiB = -1;
    long rssTrimmedKiB = -1;  // and once the allocator has returned what it keeps

    double PaintsPerSecond() const { return shownSeconds > 0 ? static_cast<double>(paints) / shownSeconds : 0; }
    double RowsPerSecond() const { return shownSeconds > 0 ? static_cast<double>(rowsShown) / shownSeconds : 0; }
    double MainCpuPerRowUs() const { return rowsShown > 0 ? mainCpuSeconds * 1e6 / static_cast<double>(rowsShown) : 0; }
    double ProcessCpuPerRowUs() const
    {
        return rowsShown > 0 ? processCpuSeconds * 1e6 / static_cast<double>(rowsShown) : 0;
    }
    double RssPerRowBytes(long afterKiB) const
    {
        return rowsShown > 0 && rssBeforeKiB >= 0 && afterKiB >= 0
                   ? static_cast<double>(afterKiB - rssBeforeKiB) * 1024 / static_cast<double>(rowsShown)
                   : -1;
    }
};

// A flood of lines from many clients into a fresh window's list: how long
// until every row is shown, how late a 10 ms timer on the main loop gets
// meanwhile, and the memory each row costs; then every row is checked. The
// window is left open, full, for its close to be timed.
ListFloodResult MeasureFlood(const WindowOptions &options,
                             std::unique_ptr<TVintrelTestMainForm> &window,
                             std::vector<std::string> &errors);

}  // namespace bench
