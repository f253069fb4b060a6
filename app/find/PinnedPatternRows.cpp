#include "PinnedPatternRows.h"

#include <utility>

namespace {

// Answers kept: more rows than the tallest view shows, so that scrolling
// back and forth asks again only for rows long gone.
constexpr std::size_t kKnownKept = 4096;
// Rows asked for at most at once: the rows in sight of a tall view and then
// some. Once that many wait, those asked before have mostly left the view
// (rows stream in faster than the thread answers): they are dropped and the
// rows in sight asked for anew, so that the tints lag the view by no more
// than its own rows.
constexpr std::size_t kMostRequested = 256;

}  // namespace

TPinnedPatternRows::TPinnedPatternRows(const TRowStore &store, std::function<void()> ready)
    : store_(store), worker_(std::move(ready))
{
}

void TPinnedPatternRows::Begin(const TFindText &what, bool details)
{
    what_ = what;
    details_ = details;
    active_ = true;
    generation_ = worker_.Begin(what_, details_);
    requested_.clear();
    known_.clear();
    knownOrder_.clear();
}

void TPinnedPatternRows::End()
{
    if (active_) {
        active_ = false;
        worker_.End();
        requested_.clear();
        known_.clear();
        knownOrder_.clear();
    }
}

std::optional<bool> TPinnedPatternRows::Matches(std::size_t stored)
{
    if (const auto found = known_.find(stored); found != known_.end()) {
        return found->second;
    }
    if (!active_ || stored >= store_.Count() || stored < store_.First() || requested_.contains(stored)) {
        return std::nullopt;
    }
    if (requested_.size() >= kMostRequested) {
        // What is known stays; only the questions in flight go.
        generation_ = worker_.Begin(what_, details_);
        requested_.clear();
    }
    requested_.insert(stored);
    TPatternJob job;
    job.Kind = TPatternJob::TKind::Arrived;
    job.Generation = generation_;
    job.Add(stored, store_.Bytes(stored), store_.Details(stored));
    worker_.Submit(std::move(job));
    return std::nullopt;
}

bool TPinnedPatternRows::TakeAnswers()
{
    bool added = false;
    for (const TPatternAnswer &answer : worker_.TakeAnswers()) {
        if (!active_ || answer.Generation != generation_) {
            continue;
        }
        for (std::size_t i = 0; i < answer.Stored.size(); ++i) {
            const std::size_t stored = answer.Stored[i];
            requested_.erase(stored);
            if (known_.try_emplace(stored, answer.Matches[i] != 0).second) {
                knownOrder_.push_back(stored);
                added = true;
            }
        }
    }
    while (knownOrder_.size() > kKnownKept) {
        known_.erase(knownOrder_.front());
        knownOrder_.pop_front();
    }
    return added;
}
