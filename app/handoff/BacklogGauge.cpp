#include "BacklogGauge.h"

#include <utility>

TBacklogGauge::TBacklogGauge(TCount backlogNow) : backlogNow_(std::move(backlogNow))
{
}

void TBacklogGauge::SetMarks(const TMarks &marks, THandler onChange)
{
    std::unique_lock guard(lock_);
    toldAll_.wait(guard, [this] { return !telling_; });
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
    if (telling_) {
        return;
    }
    telling_ = true;
    while (told_ != high_.load()) {
        const bool high = high_.load();
        told_ = high;
        guard.unlock();
        // Not replaced while a thread tells it: SetMarks waits.
        if (onChange_) {
            onChange_(high);
        }
        guard.lock();
    }
    telling_ = false;
    toldAll_.notify_all();
}
