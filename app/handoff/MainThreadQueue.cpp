// The main thread's side of the queue: its wake-ups, their timer, the drain
// and what comes after it. The producers' side is in ProducerSide.cpp.
#include <vintrel_handoff/MainThreadQueue.h>

#include "QueueState.h"
#include "WakeEvent.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

namespace {

std::atomic<TMainThreadQueue *> theInstance{nullptr};

using TWake = TWakePolicy::TWake;

}  // namespace

TMainThreadQueue::TMainThreadQueue(TErrorHandler onError, QObject *parent)
    : QObject(parent), state_(std::make_unique<TState>(std::move(onError)))
{
    // Registered here, on the main thread, before any producer needs it.
    TWakeEvent::Type();

    if (auto *dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { OnAboutToBlock(); });
    }

    TMainThreadQueue *none = nullptr;
    const bool first = theInstance.compare_exchange_strong(none, this);
    Q_ASSERT_X(first, "TMainThreadQueue", "one queue at a time");
    Q_UNUSED(first);
}

TMainThreadQueue::~TMainThreadQueue()
{
    TMainThreadQueue *self = this;
    theInstance.compare_exchange_strong(self, nullptr);
    Discard();
    // QObject drops the wake-ups still posted to this object.
}

TMainThreadQueue *TMainThreadQueue::Instance()
{
    return theInstance.load();
}

void TMainThreadQueue::GiveBackProducerStorage() noexcept
{
    TEntryArena::LeaveChunk();
}

std::size_t TMainThreadQueue::ProducerStorageBytes()
{
    return TEntryArena::ChunkBytesHeldByThreads();
}

void TMainThreadQueue::SetRoomHandler(TRoomHandler onFull)
{
    state_->room.SetRoomHandler(std::move(onFull));
}

void TMainThreadQueue::SetRoom(std::size_t bytes)
{
    state_->room.SetRoom(bytes);
}

void TMainThreadQueue::CheckSynchronize()
{
    Q_ASSERT(QThread::currentThread() == thread());
    Drain();
}

void TMainThreadQueue::Discard()
{
    Q_ASSERT(QThread::currentThread() == thread());
    TState &s = *state_;
    // A drain on the stack, if any, finds nothing more to run.
    TQueuedEntry *dropped[] = {s.intake.TakeAllUnordered(), s.drain.TakeLeft()};
    // The entries are freed outside every lock: what they captured may do
    // anything when released, queuing included.
    for (TQueuedEntry *entry : dropped) {
        while (entry != nullptr) {
            TQueuedEntry *next = entry->next;
            s.intake.Uncount(1, entry->bytes);
            TQueuedEntry::Release(entry);
            entry = next;
        }
    }
    s.backlog.Fall();
}

std::size_t TMainThreadQueue::PendingCount() const
{
    return state_->intake.Backlog().entries;
}

std::size_t TMainThreadQueue::PendingBytes() const
{
    return state_->intake.Backlog().bytes;
}

void TMainThreadQueue::SetTrickleWait(std::chrono::milliseconds wait)
{
    Q_ASSERT(QThread::currentThread() == thread());
    state_->trickleWait = wait;
}

void TMainThreadQueue::SetBacklogMarks(const TBacklogMarks &marks, TBacklogHandler onChange)
{
    state_->backlog.SetMarks(marks, std::move(onChange));
}

bool TMainThreadQueue::event(QEvent *event)
{
    if (event->type() != TWakeEvent::Type()) {
        return QObject::event(event);
    }

    OnWake(static_cast<TWakeEvent *>(event)->Serial(), false);
    return true;
}

void TMainThreadQueue::timerEvent(QTimerEvent *event)
{
    TState &s = *state_;
    if (event->timerId() != s.coalesceTimer) {
        QObject::timerEvent(event);
        return;
    }
    StopCoalescing();
    OnWake(s.timerSerial, true);
}

void TMainThreadQueue::OnWake(std::uint64_t serial, bool byTimer)
{
    using Clock = std::chrono::steady_clock;
    TState &s = *state_;
    // In a nested event loop inside a running drain, the wake-up stays on
    // its way so that appends do not post again and again into that loop;
    // the running drain decides what comes next when it ends.
    if (s.drain.Running()) {
        return;
    }
    TWake wake;
    const bool current = s.wakeUps.Arrived(serial, [&] {
        if (!byTimer) {
            wake = TWakePolicy::OnWakeUp(s.trickleUntil - Clock::now(), s.intake.Backlog());
        }
        return wake.kind == TWake::TKind::Timer;
    });
    // The other copy of a wake-up that has arrived already, or one that a
    // later drain has replaced.
    if (!current) {
        return;
    }
    if (wake.kind == TWake::TKind::Timer && StartCoalescing(serial, wake.wait)) {
        return;
    }
    Drain(byTimer);
}

bool TMainThreadQueue::StartCoalescing(std::uint64_t serial, std::chrono::steady_clock::duration wait)
{
    TState &s = *state_;
    StopCoalescing();
    s.timerSerial = serial;
    s.coalesceTimer = startTimer(
        std::max(std::chrono::ceil<std::chrono::milliseconds>(wait), std::chrono::milliseconds{1}), Qt::PreciseTimer);
    if (s.coalesceTimer != 0) {
        s.wakeUps.SetTimerPending(true);
        return true;
    }
    s.wakeUps.TimerFailed();
    return false;
}

void TMainThreadQueue::StopCoalescing()
{
    TState &s = *state_;
    s.wakeUps.SetTimerPending(false);
    if (s.coalesceTimer != 0) {
        killTimer(s.coalesceTimer);
        s.coalesceTimer = 0;
    }
}

void TMainThreadQueue::Drain(bool byTimer)
{
    TState &s = *state_;
    if (!s.drain.Begin()) {
        return;
    }
    try {
        s.drain.RunSlice();
    } catch (...) {
        FinishDrain(byTimer);
        throw;
    }
    FinishDrain(byTimer);
}

// Decides what wakes the next drain. Every wake-up posted or timed before
// this one is stale from here on.
void TMainThreadQueue::FinishDrain(bool byTimer)
{
    using Clock = std::chrono::steady_clock;
    TState &s = *state_;
    const std::size_t ran = s.drain.End();
    if (byTimer) {
        s.timerFoundSome = ran > 0;
    }
    TWakePolicy::TAfterDrain after;
    const std::uint64_t wake = s.wakeUps.AfterDrain([&] {
        after = TWakePolicy::AfterDrain({.ran = TWakePolicy::Classify(ran),
                                         .leftSome = s.drain.LeftSome(),
                                         .moreWait = s.intake.AnyIncoming(),
                                         .timerFoundNothing = !s.timerFoundSome,
                                         .trickleWait = s.trickleWait});
        switch (after.next.kind) {
        case TWake::TKind::Now:
            return TWakeUps::TNext::Event;
        case TWake::TKind::Timer:
            return TWakeUps::TNext::Timer;
        case TWake::TKind::None:
            break;
        }
        return TWakeUps::TNext::None;
    });
    // Nothing waits, nor a timer: a flood, if there was one, has stopped at
    // least for now, and what it left in the entries' pool goes back.
    if (wake == 0) {
        TEntryArena::TrimPool();
    }
    s.trickleUntil = after.window > Clock::duration::zero() ? Clock::now() + after.window : Clock::time_point{};
    StopCoalescing();
    if (after.next.kind == TWake::TKind::Timer) {
        if (!StartCoalescing(wake, after.next.wait)) {
            PostWake(wake);
        }
    } else if (wake != 0) {
        PostWake(wake);
    }
    s.backlog.Fall();
}

void TMainThreadQueue::OnAboutToBlock()
{
    TState &s = *state_;
    // A drain on the stack (the failure box's loop) posts its own
    // continuation when it ends; a wake-up posted into its nested loop would
    // only be swallowed there.
    if (s.drain.Running()) {
        return;
    }
    if (const std::uint64_t wake = s.wakeUps.BeforeSleep([&s] { return s.AnythingWaits(); }); wake != 0) {
        PostWake(wake);
    }
}

void TMainThreadQueue::PostWake(std::uint64_t serial)
{
    QCoreApplication::postEvent(this, new TWakeEvent(serial));
}
