#pragma once

#include <vintrel_handoff/MainThreadQueue.h>

#include "BacklogGauge.h"
#include "Intake.h"
#include "Room.h"
#include "SlicedDrain.h"
#include "WakePolicy.h"
#include "WakeUps.h"

#include <chrono>
#include <cstddef>
#include <utility>

// What the queue's parts share: the producers' side (ProducerSide.cpp) and
// the main thread's (MainThreadQueue.cpp).
struct TMainThreadQueue::TState {
    explicit TState(TErrorHandler handler) : onError(std::move(handler)) {}

    // Main thread: entries queued and not yet taken out, or taken out and
    // not yet run.
    bool AnythingWaits() const { return drain.LeftSome() || intake.AnyIncoming(); }

    // Apart, what different threads write often does not share a cache line.
    static constexpr std::size_t kCacheLine = 64;

    const TErrorHandler onError;

    // Producers push here; a drain takes it all.
    TQueueIntake intake;
    // The wake-up on its way, if any; producers read it per entry.
    TWakeUps wakeUps;

    // Producers told to hold back and to go on. Read per entry, written
    // rarely.
    alignas(kCacheLine) TBacklogGauge backlog{[this] { return intake.Backlog(); }};

    // The bytes the backlog may take. Read per entry, set rarely.
    alignas(kCacheLine) TBacklogRoom room{intake};

    // Main thread only, from here on.
    TSlicedDrain drain{intake, backlog, onError};
    // Whether the last drain the coalescing timer woke found anything. One
    // that found nothing shows a stream sparser than the trickle wait, whose
    // drains then leave no timer behind until lines come closer together
    // again.
    bool timerFoundSome = true;
    // The coalescing timer, and the wake-up it stands for.
    int coalesceTimer = 0;
    std::uint64_t timerSerial = 0;
    // A wake-up before this waits for the timer: the window after the end
    // of the last drain that ran anything.
    std::chrono::steady_clock::time_point trickleUntil;
    std::chrono::steady_clock::duration trickleWait = TWakePolicy::kCoalesceTime;
};
