#include "PatternRows.h"

#include <algorithm>
#include <utility>

namespace {

// A job is at most this many rows or bytes of rows, at least one row; the
// thread has at most a few of them waiting, so that the copies stay a
// megabyte or so however far it is behind, and a new search drops little.
// Short rows go many to a job: each job costs the window a wake-up.
constexpr std::size_t kJobRows = 8192;
constexpr std::size_t kJobBytes = std::size_t{256} * 1024;
constexpr std::size_t kJobsInFlight = 4;
// Where the pattern matches is kept for this many rows: more than a view
// shows, the selected match and its neighbours.
constexpr std::size_t kRangesKept = 1024;
// And at most about this many stretches, eight bytes each, the newest row's
// always: a row of a letter found letter by letter has thousands.
constexpr std::size_t kStretchesKept = std::size_t{1} << 20;
// Rows asked for at most at once: the rows in sight of a tall view and then
// some. While rows stream in faster than the thread answers, the rows that
// passed through the view meanwhile are not all asked for, each a copy.
constexpr std::size_t kMostRequested = 128;

std::size_t Stretches(const TPatternRows::TRanges &ranges)
{
    return ranges.Text.size() + ranges.Details.size();
}

}  // namespace

TPatternRows::TPatternRows(const TRowStore &store, std::function<void()> ready)
    : store_(store), worker_(std::move(ready))
{
}

void TPatternRows::Begin(const TFindText &what, bool details, std::size_t top)
{
    what_ = what;
    details_ = details;
    active_ = true;
    Restart(top);
}

void TPatternRows::RowsCleared()
{
    if (active_) {
        Restart(0);
    }
}

void TPatternRows::Restart(std::size_t top)
{
    generation_ = worker_.Begin(what_, details_);
    arrivalsSent_ = top;
    scanSent_ = top;
    Forget();
    Feed();
}

void TPatternRows::End()
{
    if (active_) {
        active_ = false;
        worker_.End();
        Forget();
    }
}

void TPatternRows::Forget()
{
    jobsInFlight_ = 0;
    requested_.clear();
    refused_ = false;
    stretches_ = 0;
    ranges_.clear();
    rangesOrder_.clear();
}

void TPatternRows::Feed()
{
    while (active_ && jobsInFlight_ < kJobsInFlight) {
        TPatternJob job;
        job.Generation = generation_;
        const auto full = [&] { return job.Rows.size() >= kJobRows || job.Bytes.size() >= kJobBytes; };
        // Rows that went before they were handed over are not.
        const std::size_t first = store_.First();
        arrivalsSent_ = std::max(arrivalsSent_, first);
        if (arrivalsSent_ < store_.Count()) {
            job.Kind = TPatternJob::TKind::Arrived;
            for (; arrivalsSent_ < store_.Count() && !full(); ++arrivalsSent_) {
                job.Add(arrivalsSent_, store_.Bytes(arrivalsSent_), store_.Details(arrivalsSent_));
            }
        } else if (scanSent_ > first) {
            job.Kind = TPatternJob::TKind::Scan;
            while (scanSent_ > first && !full()) {
                --scanSent_;
                job.Add(scanSent_, store_.Bytes(scanSent_), store_.Details(scanSent_));
            }
        } else {
            return;
        }
        worker_.Submit(std::move(job));
        ++jobsInFlight_;
    }
}

std::vector<TPatternAnswer> TPatternRows::TakeAnswers()
{
    std::vector<TPatternAnswer> answers = worker_.TakeAnswers();
    std::erase_if(answers, [&](const TPatternAnswer &answer) { return !active_ || answer.Generation != generation_; });
    for (TPatternAnswer &answer : answers) {
        if (answer.Kind != TPatternJob::TKind::Ranges) {
            --jobsInFlight_;
            continue;
        }
        for (std::size_t i = 0; i < answer.Stored.size(); ++i) {
            const std::size_t stored = answer.Stored[i];
            requested_.erase(stored);
            stretches_ += Stretches(answer.Ranges[i]);
            const auto [at, added] = ranges_.try_emplace(stored);
            if (added) {
                rangesOrder_.push_back(stored);
            } else {
                stretches_ -= Stretches(at->second);
            }
            at->second = std::move(answer.Ranges[i]);
        }
        while (rangesOrder_.size() > kRangesKept || (rangesOrder_.size() > 1 && stretches_ > kStretchesKept)) {
            const auto oldest = ranges_.find(rangesOrder_.front());
            stretches_ -= Stretches(oldest->second);
            ranges_.erase(oldest);
            rangesOrder_.pop_front();
        }
    }
    return answers;
}

const TPatternRows::TRanges *TPatternRows::Ranges(std::size_t stored) const
{
    const auto found = ranges_.find(stored);
    return found == ranges_.end() ? nullptr : &found->second;
}

void TPatternRows::Request(std::size_t stored)
{
    if (!active_ || stored >= store_.Count() || stored < store_.First() || ranges_.contains(stored) ||
        requested_.contains(stored)) {
        return;
    }
    if (requested_.size() >= kMostRequested) {
        refused_ = true;
        return;
    }
    requested_.insert(stored);
    TPatternJob job;
    job.Kind = TPatternJob::TKind::Ranges;
    job.Generation = generation_;
    job.Add(stored, store_.Bytes(stored), store_.Details(stored));
    worker_.Submit(std::move(job));
}

bool TPatternRows::RetryRefused()
{
    if (!refused_ || requested_.size() > kMostRequested / 2) {
        return false;
    }
    refused_ = false;
    return true;
}
