// The way in: entries queued one at a time, and text closures a thread
// collects and pushes together.
#include <vintrel_handoff/MainThreadQueue.h>

#include "QueueState.h"
#include "QueuedEntry.h"

#include <cstring>
#include <new>
#include <utility>

TQueuedEntry *TQueuedEntry::NewText(TCall call, void *self, std::string_view head, std::string_view text)
{
    const std::size_t length = head.size() + text.size();
    auto *queued = new (TEntryArena::Allocate(sizeof(TQueuedEntry) + length)) TQueuedEntry;
    if (!head.empty()) {
        std::memcpy(queued->Payload(), head.data(), head.size());
    }
    std::memcpy(queued->Payload() + head.size(), text.data(), text.size());
    queued->call = call;
    queued->self = self;
    queued->length = static_cast<std::uint32_t>(length);
    queued->bytes = static_cast<std::uint32_t>(sizeof(TQueuedEntry) + length);
    return queued;
}

// The entries a thread has collected and not yet pushed, oldest first, as
// a batch of the incoming list holds them.
struct TMainThreadQueue::TCollected {
    TCollected() = default;
    TCollected(const TCollected &) = delete;
    TCollected &operator=(const TCollected &) = delete;
    // A producer pushes before it ends; a thread that ends with entries
    // collected all the same still queues them while their queue is there.
    ~TCollected() { Push(); }

    // Queues what is collected, oldest first; drops it unrun if its queue
    // is gone.
    void Push()
    {
        if (newest == nullptr) {
            return;
        }
        // Taken out first: what the push calls may collect again.
        TQueuedEntry *first = std::exchange(oldest, nullptr);
        TQueuedEntry *last = std::exchange(newest, nullptr);
        const std::size_t count = std::exchange(entries, 0);
        const std::size_t size = std::exchange(bytes, 0);
        if (queue == Instance()) {
            queue->Append(first, last, count, size);
            return;
        }
        while (first != nullptr) {
            TQueuedEntry::Release(std::exchange(first, first->next));
        }
    }

    TMainThreadQueue *queue = nullptr;
    TQueuedEntry *newest = nullptr;
    TQueuedEntry *oldest = nullptr;
    std::size_t entries = 0;
    std::size_t bytes = 0;
};

TMainThreadQueue::TCollected &TMainThreadQueue::CollectedHere()
{
    thread_local TCollected collected;
    return collected;
}

void TMainThreadQueue::Queue(TEntry entry)
{
    PushCollected();
    const std::size_t bytes = sizeof(TQueuedEntry) + sizeof(TEntry);
    auto *queued = new (TEntryArena::Allocate(bytes)) TQueuedEntry;
    queued->self = new (queued->Payload()) TEntry(std::move(entry));
    queued->call = [](void *self, std::string_view) { (*static_cast<TEntry *>(self))(); };
    queued->destroy = [](void *self) { static_cast<TEntry *>(self)->~TEntry(); };
    queued->bytes = static_cast<std::uint32_t>(bytes);
    Append(queued, queued, 1, bytes);
}

void TMainThreadQueue::Queue(TTextCall call, void *self, std::string_view text)
{
    PushCollected();
    TQueuedEntry *queued = TQueuedEntry::NewText(call, self, {}, text);
    Append(queued, queued, 1, queued->bytes);
}

void TMainThreadQueue::Collect(TTextCall call, void *self, std::string_view text)
{
    Collect(call, self, {}, text);
}

void TMainThreadQueue::Collect(TTextCall call, void *self, std::string_view head, std::string_view text)
{
    TCollected &collected = CollectedHere();
    if (collected.queue != this) {
        collected.Push();
        collected.queue = this;
    }
    TQueuedEntry *queued = TQueuedEntry::NewText(call, self, head, text);
    if (collected.newest != nullptr) {
        collected.newest->next = queued;
    } else {
        collected.oldest = queued;
    }
    collected.newest = queued;
    ++collected.entries;
    collected.bytes += queued->bytes;
    if (collected.entries >= kCollectedEntries || collected.bytes >= kCollectedBytes) {
        collected.Push();
    }
}

void TMainThreadQueue::PushCollected()
{
    CollectedHere().Push();
}

void TMainThreadQueue::Append(TQueuedEntry *oldest, TQueuedEntry *newest, std::size_t entries, std::size_t bytes)
{
    TState &s = *state_;
    const TQueueIntake::TPushed pushed = s.intake.Push(oldest, newest, entries, bytes);

    // Posted outside the lock, so that producers hold it for the bookkeeping
    // alone.
    if (const std::uint64_t wake = s.wakeUps.AfterPush(); wake != 0) {
        try {
            PostWake(wake);
        } catch (const std::bad_alloc &) {
            // The entry is queued all the same, and the loop's idle check
            // posts the wake-up again.
        }
    }

    // A backlog that has grown to a flood's while the main thread waits for
    // its timer is drained at once, not at the timer.
    if (s.wakeUps.TimerPending() &&
        TWakePolicy::WhileTimerPending(s.intake.Backlog()).kind == TWakePolicy::TWake::TKind::Now) {
        if (const std::uint64_t wake = s.wakeUps.BringTimerForward(); wake != 0) {
            try {
                PostWake(wake);
            } catch (const std::bad_alloc &) {
                // The timer comes all the same.
            }
        }
    }

    s.room.CheckRoom(pushed);

    if (!s.backlog.MayRise() || s.backlog.BelowHigh(pushed.Seen())) {
        return;
    }
    if (s.backlog.BelowHigh(s.intake.SeeRan(pushed))) {
        return;
    }
    s.backlog.Rise();
}
