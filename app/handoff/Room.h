#pragma once

#include "Intake.h"

#include <vintrel_threads/UnlockedReports.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

// The bytes the backlog may take beside what else the main thread holds,
// and the report that a producer's entry took the backlog to it: once for
// each room set, on the producer's own thread, with no lock held. A room set
// anew waits for a report in progress, so that it is never overtaken by a
// report on the old one.
class TBacklogRoom {
public:
    using THandler = std::function<void()>;

    explicit TBacklogRoom(TQueueIntake &intake) : intake_(intake) {}

    // Producers, after each push: the backlog against the room, reckoned
    // first from what some producer last saw run (never less than the true
    // backlog), then, only if that reaches the room, from what has run now.
    void CheckRoom(const TQueueIntake::TPushed &pushed)
    {
        if (taken_.load(std::memory_order_relaxed) ||
            TQueueIntake::Since(pushed.queuedBytes, pushed.ranBytesSeen) < room_.load(std::memory_order_relaxed)) {
            return;
        }
        CheckRoomNow(pushed);
    }

    // Main thread, while nothing queues. No handler: no room is watched.
    void SetRoomHandler(THandler onTaken);
    // Main thread, as often as what else it holds changes.
    void SetRoom(std::size_t bytes);

private:
    void CheckRoomNow(const TQueueIntake::TPushed &pushed);

    TQueueIntake &intake_;
    // Read per entry, set under lock_, which also orders the reports against
    // a room set anew: the handler is called with the lock released, and
    // setting a room waits while a producer calls it (reports_).
    std::atomic<std::size_t> room_{SIZE_MAX};
    // A producer has reported the room taken since it was set.
    std::atomic<bool> taken_{false};
    std::mutex lock_;
    TUnlockedReports reports_;  // guarded by lock_
    THandler onTaken_;
};
