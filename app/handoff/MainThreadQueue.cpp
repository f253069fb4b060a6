#include <vintrel_handoff/MainThreadQueue.h>

#include "BacklogGauge.h"
#include "EntryArena.h"
#include "WakeEvent.h"

#include <vintrel_threads/UnlockedReports.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace {

// A slice of a drain ends after about this long, so that the loop keeps
// answering input and painting while a flood is drained.
constexpr std::chrono::milliseconds kSliceTime{5};
// Entries run between two looks at the clock: reading it costs about as much
// as inserting a short row.
constexpr std::size_t kEntriesPerClockCheck = 16;
// A steady stream is drained in batches rather than line by line: a drain
// of fewer than kSmallBatch entries leaves a timer for the trickle wait
// after it, and what comes meanwhile waits for that timer, without a
// wake-up of its own. Without a display that is kCoalesceTime: the
// main thread then wakes a few hundred times a second, not once per line. A
// window sets a frame (SetTrickleWait), so that a stream costs one wake-up a
// frame. A line after a quiet spell is drained at once either way.
constexpr std::size_t kSmallBatch = 256;
// A drain of a flood leaves a timer of kCoalesceTime too, and the producer
// that takes the backlog to kEarlyBatch entries or kEarlyBytes meanwhile
// wakes the main thread: a flood then wakes it once for a few thousand
// lines (a fraction of a millisecond of them), not once for the few
// hundred that come while it goes to sleep and wakes again, and its
// producers post once for them. Long lines reach the bytes first, well
// before the backlog's byte mark would hold them.
constexpr std::size_t kEarlyBatch = 2048;
constexpr std::size_t kEarlyBytes = std::size_t{1} << 20;

constexpr std::chrono::milliseconds kCoalesceTime{4};

bool IsBatch(const TBacklog &backlog)
{
    return backlog.entries >= kEarlyBatch || backlog.bytes >= kEarlyBytes;
}

std::atomic<TMainThreadQueue *> theInstance{nullptr};

// Apart, the counts that different threads write do not share a line.
constexpr std::size_t kCacheLine = 64;

std::size_t Since(std::size_t total, std::size_t part)
{
    return total > part ? total - part : 0;
}

}  // namespace

// One queued closure, in a block of the entry arena. A text closure's text
// follows it; a general closure's std::function does.
//
// Entries join the queue in batches, each in the order it was queued: a
// batch's entries lead one to the next, its newest to the oldest entry of
// the batch pushed before it, and its oldest knows its newest. A drain then
// turns the batches round, not the entries, and reads the entries of a
// producer's batch in the order they lie in its storage: one entry after
// another would be a chain of reads from other processors' caches, each
// waiting for the last.
struct alignas(TEntryArena::kAlignment) TMainThreadQueue::TQueued {
    // While incoming, the next newer entry of its batch, or after a batch's
    // newest the oldest of the batch pushed before it; once taken, the next
    // entry to run.
    TQueued *next = nullptr;
    TQueued *batchNewest = nullptr;  // in a batch's oldest entry: its newest
    TTextCall call = nullptr;
    void *self = nullptr;
    void (*destroy)(void *self) = nullptr;  // what the closure holds, if anything
    std::uint32_t length = 0;               // of the text
    std::uint32_t bytes = 0;                // of the whole block, for the backlog's size

    char *Payload() { return reinterpret_cast<char *>(this + 1); }

    void Run() { call(self, std::string_view(Payload(), length)); }

    // Frees the closure and what it captured.
    static void Release(TQueued *entry) noexcept
    {
        entry->Destroy();
        TEntryArena::Free(entry);
    }

    // The same, with the storage given back together with the entries run
    // next to it.
    static void Release(TQueued *entry, TEntryArena::TFrees &frees) noexcept
    {
        entry->Destroy();
        frees.Free(entry);
    }

private:
    void Destroy() noexcept
    {
        if (destroy != nullptr) {
            destroy(self);
        }
        this->~TQueued();
    }
};

struct TMainThreadQueue::TState {
    explicit TState(TErrorHandler handler) : onError(std::move(handler)) {}

    // Marks wake-up number wakeSerial as on its way, as an event or as the
    // coalescing timer; lock held.
    std::uint64_t NewWake(bool byTimer = false)
    {
        wakePosted = true;
        wakeCopied = false;
        wakeByTimer = byTimer;
        return ++wakeSerial;
    }

    // Entries and bytes run or dropped so far.
    std::pair<std::size_t, std::size_t> Ran() const { return {ranEntries.load(), ranBytes.load()}; }

    // The backlog now: queued and not yet run. What has run is read first,
    // so that every entry it counts is in the count of what was queued.
    TBacklog Backlog() const
    {
        const std::pair<std::size_t, std::size_t> ran = Ran();
        return {queuedEntries.load() - ran.first, queuedBytes.load() - ran.second};
    }

    // Main thread: counts entries as run or dropped. Only the main thread
    // writes these, so a plain store does; it is sequentially consistent for
    // the backlog marks' sake (see Append).
    void Uncount(std::size_t entries, std::size_t bytes)
    {
        ranEntries.store(ranEntries.load(std::memory_order_relaxed) + entries);
        ranBytes.store(ranBytes.load(std::memory_order_relaxed) + bytes);
    }

    // Main thread: entries queued and not yet taken out, or taken out and
    // not yet run.
    bool AnythingWaits() const { return takenFirst != nullptr || incoming.load() != nullptr; }

    const TErrorHandler onError;

    // Producers push batches here without a lock, the newest batch first; a
    // drain takes them all at once. A producer that the system puts aside at
    // any point holds up nobody, where a lock held by one thread among
    // hundreds of busy ones would keep every other producer, and so every
    // client's reply, waiting for as long as that thread waits for a
    // processor.
    //
    // What producers write per entry shares a cache line with the head they
    // push onto anyway; what the main thread writes per drain has lines of
    // its own, so that neither pulls the other's line across per entry.
    alignas(kCacheLine) std::atomic<TQueued *> incoming{nullptr};
    // Entries and bytes ever queued, counted before the push, so that a
    // snapshot may count an entry on its way in, but never misses one that
    // is in.
    std::atomic<std::size_t> queuedEntries{0};
    std::atomic<std::size_t> queuedBytes{0};
    // What has run, as some producer last read it: never more than the true
    // count, so a backlog reckoned from it is never less than the true one.
    // Producers read the main thread's count only when this one puts the
    // backlog at a high mark.
    std::atomic<std::size_t> ranEntriesSeen{0};
    std::atomic<std::size_t> ranBytesSeen{0};
    // Wake-up number wakeSerial is on its way, or a drain is running and
    // decides when it ends what comes next. Appends post only while this is
    // false, so a flood costs one event per drain, not one per entry.
    // Written under lock, at most once per drain; read per entry.
    std::atomic<bool> wakePosted{false};
    // The main thread waits for the coalescing timer, and no producer has
    // woken it early yet. Set and cleared by the main thread, cleared by the
    // producer that wakes it; read per entry.
    std::atomic<bool> coalescing{false};

    // Entries and bytes run or dropped; written by the main thread alone.
    alignas(kCacheLine) std::atomic<std::size_t> ranEntries{0};
    std::atomic<std::size_t> ranBytes{0};

    // Main thread only: the entries the running drain took out, oldest first.
    // A slice that runs out of time leaves the rest here, ahead of anything
    // appended since.
    TQueued *takenFirst = nullptr;
    // Main thread only. An entry's failure handler may run a nested event
    // loop; a drain started there must not run entries out of turn.
    bool draining = false;
    // Main thread only: entries the running drain has run so far.
    std::size_t drainRan = 0;
    // Main thread only: whether the last drain the coalescing timer woke
    // found anything. One that found nothing shows a stream sparser than
    // the trickle wait, whose drains then leave no timer behind until lines
    // come closer together again.
    bool timerFoundSome = true;
    // Main thread only: the coalescing timer, and the wake-up it stands for.
    int coalesceTimer = 0;
    std::uint64_t timerSerial = 0;
    // Main thread only: a wake-up before this waits for the timer; the
    // trickle wait after the end of the last drain that ran anything.
    std::chrono::steady_clock::time_point trickleUntil;
    std::chrono::steady_clock::duration trickleWait = kCoalesceTime;

    // The wake-up's bookkeeping. Producers take this lock only when no
    // wake-up is on its way: at most once per drain.
    alignas(kCacheLine) mutable std::mutex lock;
    // Guarded by lock.
    std::uint64_t wakeSerial = 0;
    // A second copy of that wake-up has been posted.
    bool wakeCopied = false;
    // The wake-up on its way is the coalescing timer, which cannot be lost.
    bool wakeByTimer = false;

    // Producers told to hold back and to go on. Read per entry, written
    // rarely.
    alignas(kCacheLine) TBacklogGauge backlog{[this] { return Backlog(); }};

    // The room the backlog may take, and whether a producer has reported it
    // taken since it was set. Read per entry, set under roomLock, which also
    // orders the reports against a room set anew: the handler is called
    // with the lock released, and setting a room waits while a producer
    // calls it (roomReports).
    alignas(kCacheLine) std::atomic<std::size_t> room{SIZE_MAX};
    std::atomic<bool> roomTaken{false};
    std::mutex roomLock;
    TUnlockedReports roomReports;  // guarded by roomLock
    TRoomHandler onRoomTaken;
};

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
        TQueued *first = std::exchange(oldest, nullptr);
        TQueued *last = std::exchange(newest, nullptr);
        const std::size_t count = std::exchange(entries, 0);
        const std::size_t size = std::exchange(bytes, 0);
        if (queue == Instance()) {
            queue->Append(first, last, count, size);
            return;
        }
        while (first != nullptr) {
            TQueued::Release(std::exchange(first, first->next));
        }
    }

    TMainThreadQueue *queue = nullptr;
    TQueued *newest = nullptr;
    TQueued *oldest = nullptr;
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
    const std::size_t bytes = sizeof(TQueued) + sizeof(TEntry);
    auto *queued = new (TEntryArena::Allocate(bytes)) TQueued;
    queued->self = new (queued->Payload()) TEntry(std::move(entry));
    queued->call = [](void *self, std::string_view) { (*static_cast<TEntry *>(self))(); };
    queued->destroy = [](void *self) { static_cast<TEntry *>(self)->~TEntry(); };
    queued->bytes = static_cast<std::uint32_t>(bytes);
    Append(queued, queued, 1, bytes);
}

void TMainThreadQueue::Queue(TTextCall call, void *self, std::string_view text)
{
    PushCollected();
    TQueued *queued = NewTextEntry(call, self, {}, text);
    Append(queued, queued, 1, queued->bytes);
}

TMainThreadQueue::TQueued *TMainThreadQueue::NewTextEntry(TTextCall call,
                                                          void *self,
                                                          std::string_view head,
                                                          std::string_view text)
{
    const std::size_t length = head.size() + text.size();
    auto *queued = new (TEntryArena::Allocate(sizeof(TQueued) + length)) TQueued;
    if (!head.empty()) {
        std::memcpy(queued->Payload(), head.data(), head.size());
    }
    std::memcpy(queued->Payload() + head.size(), text.data(), text.size());
    queued->call = call;
    queued->self = self;
    queued->length = static_cast<std::uint32_t>(length);
    queued->bytes = static_cast<std::uint32_t>(sizeof(TQueued) + length);
    return queued;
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
    TQueued *queued = NewTextEntry(call, self, head, text);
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

void TMainThreadQueue::Append(TQueued *oldest, TQueued *newest, std::size_t entries, std::size_t bytes)
{
    TState &s = *state_;
    // Read before these entries are counted, so that the backlog reckoned
    // from them is never less than the true one when it is.
    const std::size_t ranEntriesSeen = s.ranEntriesSeen.load(std::memory_order_relaxed);
    const std::size_t ranBytesSeen = s.ranBytesSeen.load(std::memory_order_relaxed);
    const std::size_t queuedEntries = s.queuedEntries.fetch_add(entries) + entries;
    const std::size_t queuedBytes = s.queuedBytes.fetch_add(bytes) + bytes;
    oldest->batchNewest = newest;
    newest->next = s.incoming.load(std::memory_order_relaxed);
    while (!s.incoming.compare_exchange_weak(newest->next, oldest)) {
    }

    if (!s.wakePosted.load()) {
        std::uint64_t wake = 0;
        {
            std::lock_guard guard(s.lock);
            if (!s.wakePosted.load()) {
                wake = s.NewWake();
            }
        }
        // Posted outside the lock, so that producers hold it for the
        // bookkeeping alone.
        if (wake != 0) {
            try {
                PostWake(wake);
            } catch (const std::bad_alloc &) {
                // The entry is queued all the same, and the loop's idle check
                // posts the wake-up again.
            }
        }
    }

    // A backlog that has grown to a flood's while the main thread waits for
    // its timer is drained at once, not at the timer: a flood would
    // otherwise fill the backlog to its mark and then wait, with its
    // producers held, for the rest of the wait.
    if (s.coalescing.load(std::memory_order_relaxed) && IsBatch(s.Backlog()) && s.coalescing.exchange(false)) {
        WakeEarly();
    }

    CheckRoom(queuedBytes, ranBytesSeen);

    if (!s.backlog.MayRise() ||
        s.backlog.BelowHigh({Since(queuedEntries, ranEntriesSeen), Since(queuedBytes, ranBytesSeen)})) {
        return;
    }
    const std::pair<std::size_t, std::size_t> ran = s.Ran();
    s.ranEntriesSeen.store(ran.first, std::memory_order_relaxed);
    s.ranBytesSeen.store(ran.second, std::memory_order_relaxed);
    if (s.backlog.BelowHigh({Since(queuedEntries, ran.first), Since(queuedBytes, ran.second)})) {
        return;
    }
    s.backlog.Rise();
}

// Producers, after each entry: the backlog against the room the main thread
// left it, reckoned first from what some producer last saw run (never less
// than the true backlog), then, only if that reaches the room, from what has
// run now.
void TMainThreadQueue::CheckRoom(std::size_t queuedBytes, std::size_t ranBytesSeen)
{
    TState &s = *state_;
    if (s.roomTaken.load(std::memory_order_relaxed) ||
        Since(queuedBytes, ranBytesSeen) < s.room.load(std::memory_order_relaxed)) {
        return;
    }
    const std::size_t ranBytes = s.ranBytes.load();
    s.ranBytesSeen.store(ranBytes, std::memory_order_relaxed);
    if (Since(queuedBytes, ranBytes) < s.room.load(std::memory_order_relaxed)) {
        return;
    }
    std::unique_lock guard(s.roomLock);
    if (s.roomTaken.load() || !s.onRoomTaken || s.Backlog().bytes < s.room.load()) {
        return;
    }
    s.roomTaken.store(true);
    // Told with the lock released; a room set meanwhile waits until this
    // report is done, so that it is never overtaken by it.
    s.roomReports.TellOnce(guard, [&s] { s.onRoomTaken(); });
}

// A producer: brings the coalescing timer's wake-up forward.
void TMainThreadQueue::WakeEarly()
{
    TState &s = *state_;
    std::uint64_t wake = 0;
    {
        std::lock_guard guard(s.lock);
        if (s.wakePosted && s.wakeByTimer) {
            wake = s.wakeSerial;
        }
    }
    if (wake != 0) {
        try {
            PostWake(wake);
        } catch (const std::bad_alloc &) {
            // The timer comes all the same.
        }
    }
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
    TState &s = *state_;
    std::unique_lock guard(s.roomLock);
    s.roomReports.WaitUntilTold(guard);
    s.onRoomTaken = std::move(onFull);
    s.roomTaken = false;
}

void TMainThreadQueue::SetRoom(std::size_t bytes)
{
    TState &s = *state_;
    std::unique_lock guard(s.roomLock);
    s.roomReports.WaitUntilTold(guard);
    s.room = bytes;
    s.roomTaken = false;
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
    TQueued *dropped[] = {s.incoming.exchange(nullptr), std::exchange(s.takenFirst, nullptr)};
    // The entries are freed outside every lock: what they captured may do
    // anything when released, queuing included.
    for (TQueued *entry : dropped) {
        while (entry != nullptr) {
            TQueued *next = entry->next;
            s.Uncount(1, entry->bytes);
            TQueued::Release(entry);
            entry = next;
        }
    }
    state_->backlog.Fall();
}

std::size_t TMainThreadQueue::PendingCount() const
{
    return state_->Backlog().entries;
}

std::size_t TMainThreadQueue::PendingBytes() const
{
    return state_->Backlog().bytes;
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
    // In a nested event loop inside a running drain, wakePosted stays set so
    // that appends do not post again and again into that loop; the running
    // drain decides what comes next when it ends.
    if (s.draining) {
        return;
    }
    Clock::duration wait{};
    {
        std::lock_guard guard(s.lock);
        // The other copy of a wake-up that has arrived already, or one that a
        // later drain has replaced.
        if (!s.wakePosted || serial != s.wakeSerial) {
            return;
        }
        // The first line of a trickle, or the first after a flood's drain:
        // the next ones are likely close behind.
        const Clock::time_point now = Clock::now();
        if (!byTimer && now < s.trickleUntil && !IsBatch(s.Backlog())) {
            wait = s.trickleUntil - now;
            s.wakeByTimer = true;
        }
    }
    if (wait > Clock::duration::zero() && StartCoalescing(serial, wait)) {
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
        s.coalescing = true;
        return true;
    }
    std::lock_guard guard(s.lock);
    s.wakeByTimer = false;
    return false;
}

void TMainThreadQueue::StopCoalescing()
{
    TState &s = *state_;
    s.coalescing = false;
    if (s.coalesceTimer != 0) {
        killTimer(s.coalesceTimer);
        s.coalesceTimer = 0;
    }
}

void TMainThreadQueue::Drain(bool byTimer)
{
    TState &s = *state_;
    if (s.draining) {
        return;
    }
    s.draining = true;
    s.drainRan = 0;
    try {
        RunSlice();
    } catch (...) {
        FinishDrain(byTimer);
        throw;
    }
    FinishDrain(byTimer);
}

void TMainThreadQueue::RunSlice()
{
    using Clock = std::chrono::steady_clock;
    TState &s = *state_;

    // A continuation finishes what an earlier slice took before it takes
    // anything newer. What is taken comes the newest batch first, and the
    // batches are turned round.
    if (s.takenFirst == nullptr) {
        TQueued *batch = s.incoming.exchange(nullptr);
        while (batch != nullptr) {
            TQueued *newest = batch->batchNewest;
            TQueued *older = newest->next;
            newest->next = s.takenFirst;
            s.takenFirst = batch;
            batch = older;
        }
    }

    // What has run is counted every few entries, not every one: producers
    // may read the count.
    struct TRan {
        TState &s;
        std::size_t entries = 0;
        std::size_t bytes = 0;
        void Uncount() { s.Uncount(std::exchange(entries, 0), std::exchange(bytes, 0)); }
        ~TRan() { Uncount(); }
    } ran{s};

    // The entries' storage goes back a run of entries at a time, at least
    // as often as the count.
    TEntryArena::TFrees frees;

    const auto deadline = Clock::now() + kSliceTime;
    std::size_t run = 0;
    while (s.takenFirst != nullptr) {
        // Out of the list before it runs: an entry that fails, or that
        // discards the queue, has still been taken exactly once.
        TQueued *entry = s.takenFirst;
        s.takenFirst = entry->next;
        ++ran.entries;
        ran.bytes += entry->bytes;
        ++s.drainRan;
        {
            // What the entry captured goes as soon as it has run, not at the
            // end of the drain, even when its failure leaves the drain.
            struct TReleaseOnExit {
                TQueued *entry;
                TEntryArena::TFrees &frees;
                ~TReleaseOnExit() { TQueued::Release(entry, frees); }
            } release{entry, frees};
            try {
                entry->Run();
            } catch (...) {
                ran.Uncount();
                frees.Flush();
                s.onError(std::current_exception());
            }
        }
        if (++run % kEntriesPerClockCheck == 0) {
            ran.Uncount();
            frees.Flush();
            // Producers held at the backlog's mark go on as soon as it is
            // low again, beside the rest of this drain, rather than after it.
            s.backlog.Fall();
            if (Clock::now() >= deadline) {
                break;
            }
        }
    }
}

// Decides what wakes the next drain. Every wake-up posted or timed before
// this one is stale from here on.
void TMainThreadQueue::FinishDrain(bool byTimer)
{
    TState &s = *state_;
    s.draining = false;
    if (byTimer) {
        s.timerFoundSome = s.drainRan > 0;
    }
    std::uint64_t wake = 0;
    bool nextByTimer = false;
    {
        std::lock_guard guard(s.lock);
        // A drain that found nothing has not started a trickle: what came
        // since is the first of a new one.
        const bool newerWait = s.incoming.load() != nullptr;
        if (s.takenFirst != nullptr || (newerWait && (s.drainRan >= kSmallBatch || s.drainRan == 0))) {
            // The rest of this drain, or a flood that keeps it busy, goes on
            // at the next turn of the loop, after input, timers and painting
            // have had theirs.
            wake = s.NewWake();
        } else if (s.drainRan > 0 && (newerWait || s.timerFoundSome)) {
            // A trickle, or a flood that this drain caught up with: what came
            // during this drain waits a little and is run together with what
            // follows it, or, in a flood, until there is a batch of it. The
            // timer starts now even when nothing came yet, rather than at the
            // next entry's wake-up: a stream then wakes the main thread once
            // a wait, not twice, and its producers post nothing. Should
            // nothing come, the timer finds nothing and the next entry wakes
            // the loop.
            wake = s.NewWake(true);
            nextByTimer = true;
        } else {
            // The next append wakes the loop, which goes on at once if this
            // drain is long enough ago by then.
            s.wakePosted = false;
        }
    }
    // Nothing waits, nor a timer: a flood, if there was one, has stopped at
    // least for now, and what it left in the entries' pool goes back.
    if (wake == 0) {
        TEntryArena::TrimPool();
    }
    // Only a small drain was a trickle's and waits the trickle's time: after
    // a big one the producers may be held at the backlog's mark, and the
    // main thread goes on within kCoalesceTime of their going on, or as soon
    // as they bring a batch.
    const auto wait = s.drainRan < kSmallBatch ? s.trickleWait : std::chrono::steady_clock::duration(kCoalesceTime);
    s.trickleUntil = s.drainRan > 0 ? std::chrono::steady_clock::now() + wait : std::chrono::steady_clock::time_point{};
    StopCoalescing();
    if (nextByTimer) {
        if (!StartCoalescing(wake, wait)) {
            PostWake(wake);
        }
    } else if (wake != 0) {
        PostWake(wake);
    }
    state_->backlog.Fall();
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
        if (!s.AnythingWaits()) {
            return;
        }
        if (!s.wakePosted) {
            wake = s.NewWake();
        } else if (s.wakeByTimer) {
            // The timer comes in any case.
            return;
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
