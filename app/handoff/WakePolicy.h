#pragma once

#include "BacklogGauge.h"

#include <chrono>
#include <cstddef>

// What wakes the main-thread queue's next drain: the rules alone, with no
// clock, lock or event loop, so that they read, and are tested, as a table.
//
// A steady stream is drained in batches rather than line by line: a drain
// starts a timer as it ends, and what comes meanwhile waits for that timer,
// without a wake-up of its own. After a trickle's drain the timer waits the
// trickle wait: kCoalesceTime without a display, a little over a frame
// where a window draws the rows (TMainThreadQueue::SetTrickleWait), so that
// a stream costs one wake-up a frame. After a flood's it waits kCoalesceTime,
// and a backlog that grows to a flood's meanwhile wakes the loop at once. A
// line after a quiet spell is drained at once either way.
struct TWakePolicy {
    using TDuration = std::chrono::steady_clock::duration;

    // The trickle wait without a display: the main thread then wakes a few
    // hundred times a second under a stream, not once per line.
    static constexpr std::chrono::milliseconds kCoalesceTime{4};
    // A drain of fewer entries was a trickle's.
    static constexpr std::size_t kSmallBatch = 256;
    // A backlog of this many entries or bytes is a flood's: a flood then wakes
    // the main thread once for a few thousand lines (a fraction of a millisecond
    // of them), not once for the few hundred that come while it goes to sleep
    // and wakes again, and its producers post once for them. Long lines reach
    // the bytes first, well before the backlog's byte mark would hold them.
    static constexpr std::size_t kFloodEntries = 2048;
    static constexpr std::size_t kFloodBytes = std::size_t{1} << 20;

    // What a drain ran.
    enum class TRan {
        Nothing,
        Trickle,  // fewer than kSmallBatch entries
        Flood,
    };
    static constexpr TRan Classify(std::size_t entriesRun)
    {
        return entriesRun == 0 ? TRan::Nothing : entriesRun < kSmallBatch ? TRan::Trickle : TRan::Flood;
    }

    static constexpr bool IsFlood(const TBacklog &waiting)
    {
        return waiting.entries >= kFloodEntries || waiting.bytes >= kFloodBytes;
    }

    // What wakes the next drain.
    struct TWake {
        enum class TKind {
            None,   // the next entry's wake-up
            Now,    // a wake-up event now, for the next turn of the loop
            Timer,  // the timer, after wait
        };
        TKind kind = TKind::None;
        TDuration wait{};

        friend bool operator==(const TWake &, const TWake &) = default;
    };

    // What the end of a drain knows.
    struct TDrainEnd {
        TRan ran = TRan::Nothing;
        // The drain ran out of time with entries it took still to run.
        bool leftSome = false;
        // Entries were queued while it ran.
        bool moreWait = false;
        // The last drain the timer woke, this one included, ran nothing: a
        // stream sparser than the trickle wait.
        bool timerFoundNothing = false;
        TDuration trickleWait = kCoalesceTime;
    };

    // What comes after a drain: the wake-up of the next one, and how long after
    // this one a wake-up still waits for a timer (zero: none does).
    struct TAfterDrain {
        TWake next;
        TDuration window{};

        friend bool operator==(const TAfterDrain &, const TAfterDrain &) = default;
    };
    static TAfterDrain AfterDrain(const TDrainEnd &end);

    // A wake-up event arrives, windowLeft before the window of the last drain
    // ends, with waiting entries pending: Now drains them at once, Timer waits
    // for the rest of the window. The timer's own wake-up always drains.
    static TWake OnWakeUp(TDuration windowLeft, const TBacklog &waiting);

    // A producer's entry left waiting entries while the timer is pending: Now
    // brings the timer's wake-up forward.
    static TWake WhileTimerPending(const TBacklog &waiting);
};
