#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// Says on standard error why clients are being turned away: what ran out
// (descriptors, threads) and the system's text for it. A flood of refusals
// must not become a flood of lines, so it writes at most one line per
// interval and counts the clients refused in between; the count is told on
// the next line, written at the next shortage or refusal after the interval,
// at the first connection served after it, or when the server stops.
class TShortageReport {
public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(const std::string &line)>;

    // The sink is called with no lock held; it must not wait for an output.
    // The default sink writes each line to standard error in one write, or
    // drops it when standard error would make it wait.
    explicit TShortageReport(Sink sink = {}, Clock::duration interval = std::chrono::seconds(1));

    // `what` ran out, with the system's `reason`; `refused`: a client was
    // told to try again later and closed (otherwise it is left waiting).
    void RanOut(const std::string &what, const std::string &reason, bool refused, Clock::time_point now = Clock::now());
    // A connection was served: writes what is untold if the interval allows.
    void Served(Clock::time_point now = Clock::now());
    // Writes what is untold, whatever the time.
    void Flush();

    // "out of file descriptors (accept: Too many open files); 3 clients
    // refused since the last report"
    static std::string Line(const std::string &what, const std::string &reason, std::size_t refused);

private:
    // Under lock_: the line to tell, and what it told forgotten.
    std::string Take(Clock::time_point now);
    void Tell(const std::string &line);

    Sink sink_;
    Clock::duration interval_;
    std::mutex lock_;
    std::optional<Clock::time_point> lastLine_;
    bool untold_ = false;
    std::string what_;
    std::string reason_;
    std::size_t refused_ = 0;
};
