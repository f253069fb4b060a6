#include "MainThreadQueue.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <new>
#include <utility>

namespace {

// A slice of a drain ends after this long or this many entries, whichever
// comes first. The time keeps the loop answering when entries are slow; the
// count bounds the work that entries leave for the loop to do after the
// slice (rows inserted in one slice share one layout and repaint), which the
// clock does not see. About 200 rows a turn kept the loop within tens of
// milliseconds under a flood of a million lines.
constexpr std::chrono::milliseconds kSliceTime{5};
constexpr std::size_t kSliceEntries = 200;

QEvent::Type WakeEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Wake-ups are numbered so that the queue can tell the one it is waiting for
// from a second copy of it (see OnAboutToBlock).
//
// The number is published with release and read with acquire although Qt's
// own event queue already orders the two: that ordering happens inside Qt,
// where ThreadSanitizer does not look, and this keeps it visible to it.
class TWakeEvent : public QEvent {
public:
    explicit TWakeEvent(std::uint64_t serial) : QEvent(WakeEventType())
    {
        serial_.store(serial, std::memory_order_release);
    }
    std::uint64_t Serial() const { return serial_.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> serial_{0};
};

std::atomic<TMainThreadQueue *> theInstance{nullptr};

}  // namespace

struct TMainThreadQueue::TState {
    explicit TState(TErrorHandler handler) : onError(std::move(handler)) {}

    // Marks wake-up number wakeSerial as on its way; lock held.
    std::uint64_t NewWake()
    {
        wakePosted = true;
        wakeCopied = false;
        return ++wakeSerial;
    }

    const TErrorHandler onError;

    mutable std::mutex lock;
    // Guarded by lock.
    std::deque<TEntry> pending;
    // Wake-up number wakeSerial is on its way, or a drain further up the
    // stack swallowed it and posts again when it ends (see wakeOwed). Appends
    // post only while this is false, so a flood costs one event per turn of
    // the loop, not one per entry.
    bool wakePosted = false;
    std::uint64_t wakeSerial = 0;
    // A second copy of that wake-up has been posted.
    bool wakeCopied = false;

    // Main thread only: the entries the running drain took out, oldest first.
    // A slice that runs out of time leaves the rest here, ahead of anything
    // appended since.
    std::deque<TEntry> taken;
    // taken.size(), for PendingCount on other threads.
    std::atomic<std::size_t> takenCount{0};
    // Main thread only. An entry's failure handler may run a nested event
    // loop; a drain started there must not run entries out of turn.
    bool draining = false;
    bool wakeOwed = false;
};

TMainThreadQueue::TMainThreadQueue(TErrorHandler onError, QObject *parent)
    : QObject(parent), state_(std::make_unique<TState>(std::move(onError)))
{
    // Registered here, on the main thread, before any producer needs it.
    WakeEventType();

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

void TMainThreadQueue::Queue(TEntry entry)
{
    TState &s = *state_;
    std::uint64_t wake = 0;
    {
        std::lock_guard guard(s.lock);
        s.pending.push_back(std::move(entry));
        if (!s.wakePosted) {
            wake = s.NewWake();
        }
    }
    // Posted outside the lock, so that producers hold it for the push alone.
    if (wake != 0) {
        try {
            PostWake(wake);
        } catch (const std::bad_alloc &) {
            // The entry is queued all the same, and the loop's idle check
            // posts the wake-up again.
        }
    }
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
    std::deque<TEntry> dropped;
    {
        std::lock_guard guard(s.lock);
        dropped.swap(s.pending);
    }
    // A drain on the stack, if any, finds nothing more to run.
    std::deque<TEntry> droppedTaken = std::exchange(s.taken, {});
    s.takenCount.store(0, std::memory_order_relaxed);
    // The entries are freed here, outside the lock: what they captured may
    // do anything when released, queuing included.
}

std::size_t TMainThreadQueue::PendingCount() const
{
    const TState &s = *state_;
    std::lock_guard guard(s.lock);
    return s.pending.size() + s.takenCount.load(std::memory_order_relaxed);
}

bool TMainThreadQueue::event(QEvent *event)
{
    if (event->type() != WakeEventType()) {
        return QObject::event(event);
    }

    TState &s = *state_;
    {
        std::lock_guard guard(s.lock);
        // The other copy of a wake-up that has arrived already.
        if (!s.wakePosted || static_cast<TWakeEvent *>(event)->Serial() != s.wakeSerial) {
            return true;
        }
        // In a nested event loop inside a running drain, wakePosted stays set
        // so that appends do not post again and again into that loop; the
        // running drain posts when it ends.
        if (s.draining) {
            s.wakeOwed = true;
            return true;
        }
        s.wakePosted = false;
    }
    Drain();
    return true;
}

void TMainThreadQueue::Drain()
{
    TState &s = *state_;
    if (s.draining) {
        return;
    }
    s.draining = true;
    try {
        RunSlice();
    } catch (...) {
        FinishDrain();
        throw;
    }
    FinishDrain();
}

void TMainThreadQueue::RunSlice()
{
    using Clock = std::chrono::steady_clock;
    TState &s = *state_;

    // A continuation finishes what an earlier slice took before it takes
    // anything newer.
    if (s.taken.empty()) {
        std::lock_guard guard(s.lock);
        s.taken.swap(s.pending);
        s.takenCount.store(s.taken.size(), std::memory_order_relaxed);
    }

    const auto deadline = Clock::now() + kSliceTime;
    std::size_t run = 0;
    while (!s.taken.empty()) {
        {
            // Out of the deque before it runs: an entry that fails, or that
            // discards the queue, has still been taken exactly once.
            TEntry entry = std::move(s.taken.front());
            s.taken.pop_front();
            s.takenCount.store(s.taken.size(), std::memory_order_relaxed);
            try {
                entry();
            } catch (...) {
                s.onError(std::current_exception());
            }
            // The entry and what it captured go here, not at the end of the
            // drain.
        }
        if (++run >= kSliceEntries || Clock::now() >= deadline) {
            break;
        }
    }
}

void TMainThreadQueue::FinishDrain()
{
    TState &s = *state_;
    s.draining = false;
    std::uint64_t wake = 0;
    {
        std::lock_guard guard(s.lock);
        if (std::exchange(s.wakeOwed, false)) {
            s.wakePosted = false;
        }
        if (!s.wakePosted && (!s.taken.empty() || !s.pending.empty())) {
            wake = s.NewWake();
        }
    }
    // The rest of this drain, or what came meanwhile, goes on at the next
    // turn of the loop, after input, timers and painting have had theirs.
    if (wake != 0) {
        PostWake(wake);
    }
}

void TMainThreadQueue::OnAboutToBlock()
{
    TState &s = *state_;
    // A drain on the stack (the failure box's loop) posts its own
    // continuation when it ends; a wake-up posted into its nested loop would
    // only be swallowed there.
    if (s.draining) {
        return;
    }
    std::uint64_t wake = 0;
    {
        std::lock_guard guard(s.lock);
        if (s.taken.empty() && s.pending.empty()) {
            return;
        }
        if (!s.wakePosted) {
            wake = s.NewWake();
        } else if (!s.wakeCopied) {
            // Whether the wake-up on its way is still in Qt's queue cannot be
            // asked. A second copy behind it costs one ignored event when it
            // is, and is what keeps the loop from sleeping when it is not.
            s.wakeCopied = true;
            wake = s.wakeSerial;
        }
    }
    if (wake != 0) {
        PostWake(wake);
    }
}

void TMainThreadQueue::PostWake(std::uint64_t serial)
{
    QCoreApplication::postEvent(this, new TWakeEvent(serial));
}
