#include "Room.h"

#include <utility>

void TBacklogRoom::CheckRoomNow(const TQueueIntake::TPushed &pushed)
{
    if (intake_.SeeRanBytes(pushed) < room_.load(std::memory_order_relaxed)) {
        return;
    }
    std::unique_lock guard(lock_);
    if (taken_.load() || !onTaken_ || intake_.Backlog().bytes < room_.load()) {
        return;
    }
    taken_.store(true);
    // Told with the lock released; a room set meanwhile waits until this
    // report is done, so that it is never overtaken by it.
    reports_.TellOnce(guard, [this] { onTaken_(); });
}

void TBacklogRoom::SetRoomHandler(THandler onTaken)
{
    std::unique_lock guard(lock_);
    reports_.WaitUntilTold(guard);
    onTaken_ = std::move(onTaken);
    taken_ = false;
}

void TBacklogRoom::SetRoom(std::size_t bytes)
{
    std::unique_lock guard(lock_);
    reports_.WaitUntilTold(guard);
    room_ = bytes;
    taken_ = false;
}
