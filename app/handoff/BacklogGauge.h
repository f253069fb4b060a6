#pragma once

#include <vintrel_handoff/BacklogMarks.h>
#include <vintrel_threads/UnlockedReports.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

// The backlog: entries queued and not yet run, and the bytes they hold.
struct TBacklog {
    std::size_t entries = 0;
    std::size_t bytes = 0;
};

// Watches a backlog against two pairs of marks: producers are told to hold
// back once it reaches a high mark (entries or bytes, whichever comes
// first), and told to go on only once it is at or below both low marks, so
// that a backlog near one mark does not toggle them line by line.
//
// The queue reckons the backlog per entry and asks the gauge only whether
// that is below the high marks, with a few relaxed loads and no lock; the
// lock is taken when a mark is crossed. The handler is called with no lock
// held, one call at a time; a change that comes during a call is told by the
// thread making that call, right after it, so the last call always tells the
// state as it is and no thread ever waits for the handler but the one that
// sets new marks.
class TBacklogGauge {
public:
    using TMarks = TBacklogMarks;
    // true: hold back; false: go on.
    using THandler = std::function<void(bool high)>;
    // Reckons the backlog as it is now; called when a mark is crossed, never
    // per entry.
    using TCount = std::function<TBacklog()>;

    explicit TBacklogGauge(TCount backlogNow);

    // While nothing reckons; waits for a call of the old handler in
    // progress. Starts low.
    void SetMarks(const TMarks &marks, THandler onChange);

    // Any thread, per entry: whether a backlog could be high now, that is
    // there are marks and producers are not held back already.
    bool MayRise() const
    {
        return highEntries_.load(std::memory_order_relaxed) != 0 && !high_.load(std::memory_order_relaxed);
    }
    // Any thread, per entry: whether backlog is below both high marks.
    bool BelowHigh(const TBacklog &backlog) const
    {
        return backlog.entries < highEntries_.load(std::memory_order_relaxed) &&
               backlog.bytes < highBytes_.load(std::memory_order_relaxed);
    }

    // A producer whose entry took the backlog to a high mark: tells the
    // handler to hold back, unless the backlog counted again is below the
    // marks after all.
    void Rise();
    // The consumer, after it has taken entries out: tells the handler to go
    // on once the backlog is at or below both low marks.
    void Fall();

private:
    void Tell(std::unique_lock<std::mutex> &guard);

    const TCount backlogNow_;

    // Read per entry, written rarely.
    std::atomic<std::size_t> highEntries_{0};
    std::atomic<std::size_t> highBytes_{0};
    std::atomic<std::size_t> lowEntries_{0};
    std::atomic<std::size_t> lowBytes_{0};
    // Producers were told to hold back. Set and cleared under lock_.
    std::atomic<bool> high_{false};
    std::mutex lock_;
    // Guarded by lock_: what the handler was last told, and the thread
    // telling it now.
    bool told_ = false;
    TUnlockedReports reports_;
    THandler onChange_;
};
