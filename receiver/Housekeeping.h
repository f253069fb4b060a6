#pragma once

#include "WakeUp.h"

#include <chrono>
#include <span>

#include <poll.h>

class TConnectionThreads;

// What the first listener does for the server besides accepting: it joins
// connection threads that have finished, and gives the allocator's free
// memory back to the system once connections have gone quiet or ended, at
// most every kHeapReturnSpacing, on a thread that serves no client.
class THousekeeping {
public:
    // Giving the free memory back walks every arena, and a thousand
    // connections going quiet one after another need it once, not a
    // thousand times.
    static constexpr auto kHeapReturnSpacing = std::chrono::milliseconds(250);
    // The descriptors it waits on, beside the listener's own.
    static constexpr std::size_t kWaits = 2;

    explicit THousekeeping(TConnectionThreads &threads);

    // Any thread: a connection has gone quiet and given back its buffers;
    // the allocator holds memory nobody uses.
    void MemoryFreed() { memoryFreed_.Signal(); }

    // For the listener's poll: what to wait on, and for how long (-1: no
    // limit), none while nothing has been freed since the heap was last
    // given back, else until it may be again.
    void PrepareWaits(std::span<pollfd, kWaits> waits) const;
    int Timeout() const;
    // After the poll: does what its wake-ups and the time ask for.
    void Run(std::span<const pollfd, kWaits> waits);

private:
    void ReturnFreeHeapWhenDue();

    TConnectionThreads &threads_;
    TWakeUp memoryFreed_;
    // When the free memory was last given back, and whether more has been
    // freed since.
    std::chrono::steady_clock::time_point heapReturnedAt_{};
    bool heapReturnDue_ = false;
};
