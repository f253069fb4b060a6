#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>

// Holds back reading on every connection of a server while whatever consumes
// the handed-on lines is behind. Nothing is dropped: a held connection reads
// no further line, so it sends no further reply, and TCP slows its peer.
//
// Reasons are bits that the program chooses; reading goes on only when none
// is held. Holding and releasing may come from any thread. A held connection
// thread wakes when the last reason is released or when it is told to stop.
class TIdReadPause {
public:
    // Any thread; cheap enough to call per line.
    bool Held() const { return reasons_.load(std::memory_order_acquire) != 0; }
    bool Held(unsigned reason) const { return (reasons_.load(std::memory_order_acquire) & reason) != 0; }

    void Hold(unsigned reason);
    void Release(unsigned reason);
    void Set(unsigned reason, bool held) { held ? Hold(reason) : Release(reason); }

    // Connection threads: returns true at once while nothing is held, or once
    // everything has been released; false when stop was requested first.
    bool WaitWhileHeld(const std::stop_token &stop);

private:
    std::atomic<unsigned> reasons_{0};
    std::mutex mutex_;
    std::condition_variable_any released_;
};
