#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

// The numbered wake-ups of the main-thread queue: whether one is on its way
// (as an event, or as the coalescing timer), its number, and whether a
// second copy of it was posted. Producers take the lock only when no
// wake-up is on its way: at most once per drain. A wake-up that arrives
// with a number other than the last one's, or after the last one, is stale
// and ignored.
//
// Every function returns the number of a wake-up event to post with the
// lock released, or 0 for none.
class TWakeUps {
public:
    // Producers, after a push: a wake-up, unless one is on its way. A flood
    // then costs one event per drain, not one per entry.
    std::uint64_t AfterPush()
    {
        if (posted_.load()) {
            return 0;
        }
        std::lock_guard guard(lock_);
        return posted_.load() ? 0 : New(false);
    }

    // Producers: the main thread waits for the coalescing timer, and no
    // producer has brought it forward yet. Read per entry.
    bool TimerPending() const { return timerPending_.load(std::memory_order_relaxed); }
    // Producers, once: the timer's wake-up, to post now, or 0 when another
    // producer took it first or it is not the timer's any more.
    std::uint64_t BringTimerForward();

    // Main thread: sets and clears the timer's being pending.
    void SetTimerPending(bool pending) { timerPending_ = pending; }

    // Main thread: whether the wake-up numbered serial is the one on its
    // way; if it is and waitFor() (run under the lock) gives a wait, it
    // becomes the timer's, which cannot be lost.
    template <class TWaitFor>
    bool Arrived(std::uint64_t serial, TWaitFor waitFor)
    {
        std::lock_guard guard(lock_);
        if (!posted_ || serial != serial_) {
            return false;
        }
        if (waitFor()) {
            byTimer_ = true;
        }
        return true;
    }
    // Main thread: the timer could not be started after all; the wake-up on
    // its way is an event again.
    void TimerFailed();

    // Main thread, at the end of a drain: decide() (run under the lock) says
    // what wakes the next one: 0, a wake-up event, or the timer. Every
    // wake-up before it is stale from here on.
    enum class TNext { None, Event, Timer };
    template <class TDecide>
    std::uint64_t AfterDrain(TDecide decide)
    {
        std::lock_guard guard(lock_);
        switch (decide()) {
        case TNext::Event:
            return New(false);
        case TNext::Timer:
            return New(true);
        case TNext::None:
            break;
        }
        // The next append wakes the loop.
        posted_ = false;
        return 0;
    }

    // Main thread, as the loop is about to sleep while anything waits (run
    // under the lock): makes sure a wake-up is on its way.
    template <class TAnythingWaits>
    std::uint64_t BeforeSleep(TAnythingWaits anythingWaits)
    {
        std::lock_guard guard(lock_);
        if (!anythingWaits()) {
            return 0;
        }
        if (!posted_) {
            return New(false);
        }
        if (byTimer_ || copied_) {
            // The timer comes in any case; or the copy is on its way.
            return 0;
        }
        // Whether the wake-up on its way is still in Qt's queue cannot be
        // asked. A second copy behind it costs one ignored event when it is,
        // and is what keeps the loop from sleeping when it is not.
        copied_ = true;
        return serial_;
    }

private:
    static constexpr std::size_t kCacheLine = 64;

    // Marks a new wake-up as on its way, as an event or as the timer; lock
    // held.
    std::uint64_t New(bool byTimer)
    {
        posted_ = true;
        copied_ = false;
        byTimer_ = byTimer;
        return ++serial_;
    }

    // Wake-up number serial_ is on its way, or a drain is running and
    // decides when it ends what comes next. Written under the lock, at most
    // once per drain; read per entry.
    alignas(kCacheLine) std::atomic<bool> posted_{false};
    // Set and cleared by the main thread, cleared by the producer that
    // brings the timer forward; read per entry.
    std::atomic<bool> timerPending_{false};

    alignas(kCacheLine) mutable std::mutex lock_;
    // Guarded by lock_.
    std::uint64_t serial_ = 0;
    // A second copy of that wake-up has been posted.
    bool copied_ = false;
    // The wake-up on its way is the coalescing timer, which cannot be lost.
    bool byTimer_ = false;
};
