/*
 * Queues what a connection's flushes would have written and hands it back from the front.
 * NextDue() and TakeDue() look only at the first run, so a held run stops those behind it, due or
 * not, until LetGo(). Counted runs keep no bytes: TakeDue() writes them from repeated_ as it
 * stands at that moment.
 */
#include "DeferredReplies.h"

#include <algorithm>

// True when bytes is a whole number of copies of repeated_: with an 8-byte reply, 24 matching
// bytes give a count of 3. On false, count is left as it was.
bool TDeferredReplies::IsRepeated(std::string_view bytes, std::uint64_t &count) const
{
    if (repeated_.empty() || bytes.empty() || bytes.size() % repeated_.size() != 0) {
        return false;
    }
    for (std::size_t at = 0; at < bytes.size(); at += repeated_.size()) {
        if (bytes.compare(at, repeated_.size(), repeated_) != 0) {
            return false;
        }
    }
    count = bytes.size() / repeated_.size();
    return true;
}

void TDeferredReplies::Add(std::string_view bytes, TClock::time_point due, bool held)
{
    if (bytes.empty()) {
        return;
    }
    if (!runs_.empty()) {
        due = std::max(due, runs_.back().due);
    }
    std::uint64_t count = 0;
    if (IsRepeated(bytes, count)) {
        // Held replies all wait for the same let-go: one run holds them.
        if (!runs_.empty() && runs_.back().count > 0 && runs_.back().held && held) {
            // The run keeps its own due, which is no later than the new one.
            runs_.back().count += count;
            return;
        }
        runs_.push_back({due, held, count, {}});
        return;
    }
    runs_.push_back({due, held, 0, std::string(bytes)});
}

void TDeferredReplies::LetGo()
{
    for (TRun &run : runs_) {
        run.held = false;
    }
}

bool TDeferredReplies::AnyHeld() const
{
    return std::any_of(runs_.begin(), runs_.end(), [](const TRun &run) { return run.held; });
}

std::optional<TDeferredReplies::TClock::time_point> TDeferredReplies::NextDue() const
{
    if (runs_.empty() || runs_.front().held) {
        return std::nullopt;
    }
    return runs_.front().due;
}

bool TDeferredReplies::TakeDue(TClock::time_point now, std::string &out, std::size_t maxBytes)
{
    if (runs_.empty() || runs_.front().held || runs_.front().due > now) {
        return false;
    }
    TRun &run = runs_.front();
    // A kept run goes out whole: maxBytes limits only counted runs.
    if (run.count == 0) {
        out.append(run.bytes);
        runs_.pop_front();
        return true;
    }
    // At least one reply goes, however small maxBytes is, so that the queue moves on. With 8-byte
    // replies, a maxBytes of 20 takes 2 from a run of 5 and leaves 3.
    const std::uint64_t fits = std::max<std::uint64_t>(maxBytes / repeated_.size(), 1);
    const std::uint64_t taken = std::min(run.count, fits);
    for (std::uint64_t i = 0; i < taken; ++i) {
        out.append(repeated_);
    }
    run.count -= taken;
    if (run.count == 0) {
        runs_.pop_front();
    }
    return true;
}

std::size_t TDeferredReplies::Bytes() const
{
    std::size_t bytes = 0;
    for (const TRun &run : runs_) {
        bytes += run.bytes.size();
    }
    return bytes;
}

std::uint64_t TDeferredReplies::Replies() const
{
    std::uint64_t replies = 0;
    for (const TRun &run : runs_) {
        replies += run.count > 0 ? run.count : 1;
    }
    return replies;
}
