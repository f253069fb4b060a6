#pragma once

#include "WindowBenchOptions.h"

#include <optional>
#include <string>
#include <vector>

namespace bench {

// The rate a plug-in sends at its busiest, and the size of a maximised
// window on a common screen.
constexpr int kPacedLinesPerSecond = 200;
constexpr int kMaximisedWidth = 1280;
constexpr int kMaximisedHeight = 1024;

struct PacedResult {
    // The whole process's processor time, as a share of one core in percent.
    // Every thread counts: the main loop drawing the rows, the receiver and
    // the client, whose share at that rate is small.
    std::optional<double> cpuPercent;
    // How often the main thread went to sleep and was woken, a second: each
    // costs a system call and a switch, whatever work it then does.
    std::optional<double> mainSleepsPerSecond;
};

// The rows a window holds after about a minute of such a stream. Below a few
// thousand rows every new row still changes the scroll bar's thumb, and its
// repaint costs more than the row.
constexpr int kSteadyRows = 10'000;

// One client sends kPacedLinesPerSecond lines a second, each answered, into
// a window of kMaximisedWidth x kMaximisedHeight that holds `startRows`.
PacedResult MeasureWindowCpu(const WindowOptions &options, int startRows, std::vector<std::string> &errors);

}  // namespace bench
