#pragma once

#include <vintrel_handoff/BacklogMarks.h>

#include <QObject>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

struct TQueuedEntry;

// Runs closures on the main thread that any thread may queue, oldest first,
// each exactly once. Queuing never waits for the main thread, nor for another
// producer: an entry is pushed without a lock, and only the bookkeeping of
// the wake-up, at most once per drain, takes a short lock that is
// never held while anything is allocated or run.
//
// The event loop drains the queue: a quiet queue that gets an entry posts one
// wake-up event, and a loop about to sleep with entries still pending makes
// sure one is on its way, so that a lost wake-up only delays them. A drain
// runs the entries that were pending when it began, with the lock released;
// after a few milliseconds it hands control back to the event loop and goes
// on at its next turn, so that input and painting are not starved by a
// flood. Entries that come close behind a drain wait for a timer a little
// after it (a fraction of a frame, or a frame where a window draws them), so
// that a steady stream is drained in batches rather than waking the main
// thread for every line.
//
// A received line travels as a text closure: a plain function, the object it
// acts on and its own copy of the text, stored in one block of the entry
// arena. That costs no heap allocation per line.
class TMainThreadQueue : public QObject {
    Q_OBJECT

public:
    using TEntry = std::function<void()>;
    using TErrorHandler = std::function<void(std::exception_ptr)>;
    // Runs on the main thread with the closure's own copy of the text, which
    // lives until the call returns.
    using TTextCall = void (*)(void *self, std::string_view text);

    // The main thread tells producers to go on once a drain has taken the
    // backlog below both low marks.
    using TBacklogMarks = ::TBacklogMarks;
    // Called with true on the producing thread whose entry took the backlog
    // past a high mark, and with false on the main thread once a drain has
    // taken it below both low marks (or the queue has been discarded). It is
    // called with no lock of the queue's held, one call at a time; a change
    // that comes during a call is told by the thread making that call, right
    // after it, so the last call always tells the state as it is.
    using TBacklogHandler = std::function<void(bool high)>;

    // Made on the main thread, once, by the program entry, after the
    // application object. onError receives the failure of an entry, on the
    // main thread, and may run a nested event loop (a message box); the drain
    // then goes on with the next entry. A failure of onError itself leaves
    // the drain and reaches whoever started it; the entries after it stay
    // pending and run later.
    explicit TMainThreadQueue(TErrorHandler onError, QObject *parent = nullptr);
    // Main thread, once no thread queues any more. Pending entries are
    // dropped unrun.
    ~TMainThreadQueue() override;

    // The queue the program made, or nullptr. Any thread.
    static TMainThreadQueue *Instance();

    // Any thread; what the thread has collected goes first. A failure to
    // store the entry (memory exhausted) propagates and leaves it unqueued.
    void Queue(TEntry entry);
    void Queue(TTextCall call, void *self, std::string_view text);

    // Any thread: a text closure that waits on the calling thread, with the
    // others collected there, and joins the queue together with them: at
    // the thread's next PushCollected() or Queue(), or as soon as
    // kCollectedEntries of them or kCollectedBytes wait. A run of lines then
    // costs one push and one count instead of one each. Until it joins, an
    // entry neither runs nor counts in the backlog, so a producer pushes
    // before anything that must follow its entries' queuing (a reply to the
    // lines they carry). A failure to store the entry (memory exhausted)
    // propagates and leaves what was collected before it collected.
    void Collect(TTextCall call, void *self, std::string_view text);
    // The same, with the closure's text made of head followed by text, so
    // that a producer need not join them first.
    void Collect(TTextCall call, void *self, std::string_view head, std::string_view text);
    // Any thread: queues what the calling thread has collected, oldest first.
    void PushCollected();
    static constexpr std::size_t kCollectedEntries = 64;
    static constexpr std::size_t kCollectedBytes = std::size_t{16} * 1024;

    // Main thread: runs the entries pending now, as a drain does, so it may
    // leave some for the next turn of the event loop. Does nothing when
    // called from inside a running drain.
    void CheckSynchronize();

    // Main thread: drops every pending entry unrun; used at shutdown, once
    // nothing those entries would touch exists any more.
    void Discard();

    // Any thread: entries queued and not yet run, and the bytes they hold;
    // snapshots.
    std::size_t PendingCount() const;
    std::size_t PendingBytes() const;

    // Main thread: how long after a drain entries that trickle in wait, to
    // be run together with those that follow them. A window that draws once
    // a frame sets a little over a frame, so that a steady stream wakes the
    // main thread about once a frame and its rows are drawn with the next
    // frame; a line after a quiet spell is still run at once.
    void SetTrickleWait(std::chrono::milliseconds wait);

    // Main thread, while nothing queues; waits for a call of the old handler
    // in progress.
    void SetBacklogMarks(const TBacklogMarks &marks, TBacklogHandler onChange);

    // The bytes the backlog may take beside what else the main thread holds:
    // the producer whose entry takes the backlog to the room left calls
    // onFull, on its own thread with no lock of the queue's held; SetRoom
    // waits for a call in progress, so that a room set anew is never
    // overtaken by a report on the old one. onFull is called once for each
    // room set; it must neither allocate nor wait for the main thread. No
    // handler: no room is watched.
    using TRoomHandler = std::function<void()>;
    // Main thread, while nothing queues.
    void SetRoomHandler(TRoomHandler onFull);

    // A producing thread that has gone quiet gives back the storage it
    // keeps for its next entries; it goes once they have run.
    static void GiveBackProducerStorage() noexcept;
    // Any thread: what producing threads keep for their next entries.
    static std::size_t ProducerStorageBytes();
    // Main thread, as often as what else it holds changes.
    void SetRoom(std::size_t bytes);

protected:
    bool event(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    struct TState;
    struct TCollected;

    // The calling thread's collected entries.
    static TCollected &CollectedHere();
    // Producers: pushes the batch from oldest on to newest, entries of them
    // holding bytes, as one, and wakes the main thread if it must.
    void Append(TQueuedEntry *oldest, TQueuedEntry *newest, std::size_t entries, std::size_t bytes);
    void OnWake(std::uint64_t serial, bool byTimer);
    bool StartCoalescing(std::uint64_t serial, std::chrono::steady_clock::duration wait);
    void StopCoalescing();
    // byTimer: woken by the coalescing timer.
    void Drain(bool byTimer = false);
    void FinishDrain(bool byTimer);
    void OnAboutToBlock();
    void PostWake(std::uint64_t serial);

    std::unique_ptr<TState> state_;
};
