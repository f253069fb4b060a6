#include "ReadPause.h"

void TIdReadPause::Hold(unsigned reason, TWhom whom)
{
    std::lock_guard lock(mutex_);
    (whom == TWhom::EveryConnection ? every_ : streaming_).fetch_or(reason);
}

void TIdReadPause::Release(unsigned reason)
{
    {
        std::lock_guard lock(mutex_);
        every_.fetch_and(~reason);
        streaming_.fetch_and(~reason);
    }
    released_.notify_all();
}

bool TIdReadPause::WaitWhileHeld(const std::stop_token &stop, bool streaming)
{
    if (!Holds(streaming)) {
        return true;
    }
    std::unique_lock lock(mutex_);
    return released_.wait(lock, stop, [this, streaming] { return !Holds(streaming); });
}
