#include "BacklogGauge.h"

#include <optional>
#include <utility>

TBacklogGauge::TBacklogGauge(TCount backlogNow) : backlogNow_(std::move(backlogNow))
{
}

void TBacklogGauge::SetMarks(const TMarks &marks, THandler onChange)
{
    std::unique_lock guard(lock_);
    reports_.WaitUntilTold(guard);
    highEntries_ = marks.highEntries;
    highBytes_ = marks.highBytes;
    lowEntries_ = marks.lowEntries;
    lowBytes_ = marks.lowBytes;
    onChange_ = std::move(onChange);
    high_ = false;
    told_ = false;
}

void TBacklogGauge::Rise()
{
    std::unique_lock guard(lock_);
    if (high_.load()) {
        return;
    }
    // Raised first, counted again after: either the consumer sees the mark
    // raised after it has taken entries out, or this sees what it took, so a
    // backlog that has just been drained never holds producers back.
    high_.store(true);
    const TBacklog now = backlogNow_();
    if (now.entries < highEntries_.load() && now.bytes < highBytes_.load()) {
        high_.store(false);
        return;
    }
    Tell(guard);
}

void TBacklogGauge::Fall()
{
    if (!high_.load()) {
        return;
    }
    std::unique_lock guard(lock_);
    const TBacklog now = backlogNow_();
    if (!high_.load() || now.entries > lowEntries_.load() || now.bytes > lowBytes_.load()) {
        return;
    }
    high_.store(false);
    Tell(guard);
}

// Under lock_, held by guard: tells the handler the state, with the lock
// released, unless another thread is telling it already; that one then
// tells this change as well. A producer therefore never waits for the
// handler.
void TBacklogGauge::Tell(std::unique_lock<std::mutex> &guard)
{
    reports_.Tell(
        guard,
        [this]() -> std::optional<bool> {
            if (told_ == high_.load()) {
                return std::nullopt;
            }
            told_ = high_.load();
            return told_;
        },
        [this](bool high) {
            // Not replaced while a thread tells it: SetMarks waits.
            if (onChange_) {
                onChange_(high);
            }
        });
}
