#include "ReadPause.h"

void TIdReadPause::Hold(unsigned reason)
{
    std::lock_guard lock(mutex_);
    reasons_.fetch_or(reason, std::memory_order_acq_rel);
}

void TIdReadPause::Release(unsigned reason)
{
    {
        std::lock_guard lock(mutex_);
        if ((reasons_.fetch_and(~reason, std::memory_order_acq_rel) & ~reason) != 0) {
            return;
        }
    }
    released_.notify_all();
}

bool TIdReadPause::WaitWhileHeld(const std::stop_token &stop)
{
    if (!Held()) {
        return true;
    }
    std::unique_lock lock(mutex_);
    return released_.wait(lock, stop, [this] { return !Held(); });
}
