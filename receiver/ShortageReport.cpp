#include "ShortageReport.h"

#include <climits>

#include <poll.h>
#include <unistd.h>

namespace {

// Only when standard error takes the line at once: a listener that waited
// for a reader who never reads would greet nobody. A pipe that polls
// writable takes PIPE_BUF bytes in one write without waiting.
void WriteToStandardError(const std::string &line)
{
    const std::string text = line + "\n";
    pollfd out{STDERR_FILENO, POLLOUT, 0};
    if (text.size() > PIPE_BUF || ::poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) {
        return;
    }
    // One write, so that lines of other threads do not cut into it.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

TShortageReport::TShortageReport(Sink sink, Clock::duration interval)
    : sink_(sink ? std::move(sink) : Sink(WriteToStandardError)), interval_(interval)
{
}

void TShortageReport::RanOut(const std::string &what, const std::string &reason, bool refused, Clock::time_point now)
{
    std::string line;
    {
        std::lock_guard lock(lock_);
        untold_ = true;
        what_ = what;
        reason_ = reason;
        if (refused) {
            ++refused_;
        }
        if (!lastLine_ || now - *lastLine_ >= interval_) {
            line = Take(now);
        }
    }
    Tell(line);
}

void TShortageReport::Served(Clock::time_point now)
{
    std::string line;
    {
        std::lock_guard lock(lock_);
        if (untold_ && refused_ > 0 && (!lastLine_ || now - *lastLine_ >= interval_)) {
            line = Take(now);
        }
    }
    Tell(line);
}

void TShortageReport::Flush()
{
    std::string line;
    {
        std::lock_guard lock(lock_);
        if (untold_ && refused_ > 0) {
            line = Take(Clock::now());
        }
    }
    Tell(line);
}

std::string TShortageReport::Line(const std::string &what, const std::string &reason, std::size_t refused)
{
    return "Split receiver: out of " + what + " (" + reason + "); " + std::to_string(refused) +
           (refused == 1 ? " client" : " clients") + " refused since the last report";
}

std::string TShortageReport::Take(Clock::time_point now)
{
    std::string line = Line(what_, reason_, refused_);
    lastLine_ = now;
    untold_ = false;
    refused_ = 0;
    return line;
}

void TShortageReport::Tell(const std::string &line)
{
    if (!line.empty()) {
        sink_(line);
    }
}
