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

// The whole process's processor time while one client sends
// kPacedLinesPerSecond lines a second, each answered, into a fresh window
// of kMaximisedWidth x kMaximisedHeight, as a share of one core in percent.
// Every thread counts: the main loop drawing the rows, the receiver and the
// client, whose share at that rate is small.
std::optional<double> MeasureWindowCpu(const WindowOptions &options, std::vector<std::string> &errors);

}  // namespace bench
