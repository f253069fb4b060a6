/*
 * Sums what the registered holders keep and gives the queue what is left of the limit as room. The
 * sum is taken afresh each time, so a holder that grows, or is added or removed, changes the room
 * only at the next UpdateRoom.
 */
#include <vintrel_road/MemoryBudget.h>

#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_road/RowSink.h>
#include "MemoryLimits.h"

#include <algorithm>
#include <utility>

std::size_t TMemoryBudget::DefaultLimit()
{
    const TMemoryLimit limit = TMemoryLimits::OfThisProcess().Smallest();
    if (!limit) {
        // With no limit known, 4 GiB is taken whole, not halved.
        return std::size_t{4} << 30;
    }
    return static_cast<std::size_t>(*limit / 2);
}

TMemoryBudget::TMemoryBudget(TMainThreadQueue *queue, std::size_t limit) : queue_(queue), limit_(limit)
{
}

void TMemoryBudget::SetLimit(std::size_t bytes)
{
    limit_ = bytes;
    UpdateRoom();
    // A watcher must not call WatchLimit from here: growing the vector would invalidate this loop.
    for (const auto &watcher : limitWatchers_) {
        watcher(limit_);
    }
}

void TMemoryBudget::WatchLimit(std::function<void(std::size_t limit)> onLimit)
{
    onLimit(limit_);
    limitWatchers_.push_back(std::move(onLimit));
}

void TMemoryBudget::Add(const TBytesHolder &holder)
{
    // A holder listed twice would have its bytes counted twice.
    if (std::find(holders_.begin(), holders_.end(), &holder) == holders_.end()) {
        holders_.push_back(&holder);
    }
}

void TMemoryBudget::Remove(const TBytesHolder &holder)
{
    std::erase(holders_, &holder);
}

std::size_t TMemoryBudget::Held() const
{
    std::size_t bytes = 0;
    for (const TBytesHolder *holder : holders_) {
        bytes += holder->HeldBytes();
    }
    return bytes;
}

std::size_t TMemoryBudget::Backlog() const
{
    return queue_ != nullptr ? queue_->PendingBytes() : 0;
}

void TMemoryBudget::UpdateRoom()
{
    if (queue_ != nullptr) {
        const std::size_t all = Held();
        // Capped at the sum, so the subtraction cannot wrap. With a limit of 100, 90 held and 30
        // giving way, 60 count and the room is 40.
        const std::size_t givesWay = givesWay_ ? std::min(givesWay_(), all) : 0;
        const std::size_t held = all - givesWay;
        queue_->SetRoom(held < limit_ ? limit_ - held : 0);
    }
}
