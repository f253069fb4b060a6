/*
 * Lets an event stand in for the timer's wake-up, under the same number.
 */
#include "WakeUps.h"

std::uint64_t TWakeUps::BringTimerForward()
{
    // Of several racing producers, one reads true and goes on.
    if (!timerPending_.exchange(false)) {
        return 0;
    }
    std::lock_guard guard(lock_);
    return posted_ && byTimer_ ? serial_ : 0;
}

void TWakeUps::TimerFailed()
{
    std::lock_guard guard(lock_);
    byTimer_ = false;
}
