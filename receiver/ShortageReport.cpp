#include "ShortageReport.h"

#include <unistd.h>

namespace {

void WriteToStandardError(const std::string &line)
{
    const std::string text = line + "\n";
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
    std::lock_guard lock(lock_);
    untold_ = true;
    what_ = what;
    reason_ = reason;
    if (refused) {
        ++refused_;
    }
    if (!lastLine_ || now - *lastLine_ >= interval_) {
        Write(now);
    }
}

void TShortageReport::Served(Clock::time_point now)
{
    std::lock_guard lock(lock_);
    if (untold_ && refused_ > 0 && (!lastLine_ || now - *lastLine_ >= interval_)) {
        Write(now);
    }
}

void TShortageReport::Flush()
{
    std::lock_guard lock(lock_);
    if (untold_ && refused_ > 0) {
        Write(Clock::now());
    }
}

std::string TShortageReport::Line(const std::string &what, const std::string &reason, std::size_t refused)
{
    return "Split receiver: out of " + what + " (" + reason + "); " + std::to_string(refused) +
           (refused == 1 ? " client" : " clients") + " refused since the last report";
}

void TShortageReport::Write(Clock::time_point now)
{
    sink_(Line(what_, reason_, refused_));
    lastLine_ = now;
    untold_ = false;
    refused_ = 0;
}
