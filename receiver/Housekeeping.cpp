/*
 * Turns two wake-ups, threads finished and memory freed, into joins and a spaced return of free
 * heap. PrepareWaits() and Timeout() set up the listener's poll, and Run() acts on its result.
 * heapReturnDue_ carries a request from one round to the next until the spacing allows it.
 */
#include "Housekeeping.h"

#include "ConnectionThreads.h"
#include "FreeMemory.h"

#include <algorithm>

THousekeeping::THousekeeping(TConnectionThreads &threads) : threads_(threads)
{
}

void THousekeeping::PrepareWaits(std::span<pollfd, kWaits> waits) const
{
    waits[0] = {threads_.FinishedHandle(), POLLIN, 0};
    waits[1] = {memoryFreed_.Handle(), POLLIN, 0};
}

int THousekeeping::Timeout() const
{
    if (!heapReturnDue_) {
        return -1;
    }
    const auto left = heapReturnedAt_ + kHeapReturnSpacing - std::chrono::steady_clock::now();
    // Rounded up, so that the poll does not end just short of the time and spin. 100 ms after the
    // last return, it waits up to 150.
    return static_cast<int>(
        std::max<std::chrono::milliseconds::rep>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

void THousekeeping::Run(std::span<const pollfd, kWaits> waits)
{
    if (waits[0].revents != 0) {
        threads_.JoinFinished();
        heapReturnDue_ = true;
    }
    if (waits[1].revents != 0) {
        memoryFreed_.Clear();
        heapReturnDue_ = true;
    }
    ReturnFreeHeapWhenDue();
}

// The connections' freed buffers go back to the system from here, after
// they have gone quiet or ended.
void THousekeeping::ReturnFreeHeapWhenDue()
{
    if (!heapReturnDue_) {
        return;
    }
    // Too early, the flag stays set, and Timeout() brings the poll back in time.
    if (std::chrono::steady_clock::now() < heapReturnedAt_ + kHeapReturnSpacing) {
        return;
    }
    GiveBackFreeHeap();
    heapReturnDue_ = false;
    heapReturnedAt_ = std::chrono::steady_clock::now();
}
