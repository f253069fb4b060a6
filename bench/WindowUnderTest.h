#pragma once

// The window as the benchmark runs it: made as the program entry makes it,
// on a free port, and closed as the user closes it.

#include <vintrel_shell/fVintrelTestMainForm.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Millis = std::chrono::duration<double, std::milli>;

// A close that takes this long is not slow but stuck.
constexpr auto kCloseLimit = std::chrono::seconds(30);

// The window as the program entry makes it, but on a free port, shown.
std::unique_ptr<TVintrelTestMainForm> ShowWindow();

std::uint16_t PortOf(const TVintrelTestMainForm &window);

// Closes the window as the user does, while the loop runs, and destroys it
// as the program entry does once the loop has ended: the figure is what the
// user waits from the click until the window is gone. Nothing, and an
// error, when the close did not end the loop within kCloseLimit.
std::optional<double> CloseAndDestroy(std::unique_ptr<TVintrelTestMainForm> &window, std::vector<std::string> &errors);

// A line of what the run is doing, on standard error.
void Progress(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace bench
