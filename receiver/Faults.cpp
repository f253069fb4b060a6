/*
 * Keeps the switches for faults made on purpose and sums them up in one flag, anyOn_. Each setter
 * stores its value and calls Update() under one hold of switchLock_, so that two threads switching
 * at once cannot leave the flag out of step. The stores are relaxed: a reader without the lock may
 * see flag and value change in either order.
 */
#include <vintrel_receiver/Faults.h>

#include <algorithm>

void TIdFaults::SetReplyDelay(TMilliseconds delay, TMilliseconds jitter)
{
    const std::lock_guard lock(switchLock_);
    // A negative time is stored as 0, so a delay of -5 ms counts as none.
    delayMs_.store(std::max<std::int64_t>(delay.count(), 0), std::memory_order_relaxed);
    jitterMs_.store(std::max<std::int64_t>(jitter.count(), 0), std::memory_order_relaxed);
    Update();
}

void TIdFaults::SetHoldReplies(bool on)
{
    const std::lock_guard lock(switchLock_);
    holdReplies_.store(on, std::memory_order_relaxed);
    Update();
}

void TIdFaults::SetStopReading(bool on)
{
    const std::lock_guard lock(switchLock_);
    stopReading_.store(on, std::memory_order_relaxed);
    Update();
}

void TIdFaults::SetFragmentReplies(bool on)
{
    const std::lock_guard lock(switchLock_);
    fragmentReplies_.store(on, std::memory_order_relaxed);
    Update();
}

void TIdFaults::SetRefuseClients(bool on)
{
    const std::lock_guard lock(switchLock_);
    refuseClients_.store(on, std::memory_order_relaxed);
    Update();
}

void TIdFaults::SetCloseAfterLines(std::uint64_t lines)
{
    const std::lock_guard lock(switchLock_);
    // A count, not a switch: Update() takes 0 as off.
    closeAfter_.store(lines, std::memory_order_relaxed);
    Update();
}

void TIdFaults::SetResetAfterLines(std::uint64_t lines)
{
    const std::lock_guard lock(switchLock_);
    resetAfter_.store(lines, std::memory_order_relaxed);
    Update();
}

// Works anyOn_ out once, from the final values. Replies already deferred are not touched here:
// TIdIOHandler stays on its fault path until they have gone.
void TIdFaults::AllOff()
{
    const std::lock_guard lock(switchLock_);
    delayMs_.store(0, std::memory_order_relaxed);
    jitterMs_.store(0, std::memory_order_relaxed);
    holdReplies_.store(false, std::memory_order_relaxed);
    stopReading_.store(false, std::memory_order_relaxed);
    fragmentReplies_.store(false, std::memory_order_relaxed);
    refuseClients_.store(false, std::memory_order_relaxed);
    closeAfter_.store(0, std::memory_order_relaxed);
    resetAfter_.store(0, std::memory_order_relaxed);
    Update();
}

// Call with switchLock_ held. Jitter is not looked at: a delay of 0 with a jitter of 50 ms leaves
// the flag clear unless another fault is on.
void TIdFaults::Update()
{
    // A connection that sees the flag set looks at each fault itself; one
    // that sees it clear, with nothing deferred, takes the plain path.
    const bool on = delayMs_.load(std::memory_order_relaxed) > 0 || holdReplies_.load(std::memory_order_relaxed) ||
                    stopReading_.load(std::memory_order_relaxed) || fragmentReplies_.load(std::memory_order_relaxed) ||
                    refuseClients_.load(std::memory_order_relaxed) || closeAfter_.load(std::memory_order_relaxed) > 0 ||
                    resetAfter_.load(std::memory_order_relaxed) > 0;
    anyOn_.store(on, std::memory_order_relaxed);
}
