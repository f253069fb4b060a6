#include "WakePolicy.h"

TWakePolicy::TAfterDrain TWakePolicy::AfterDrain(const TDrainEnd &end)
{
    // Only a trickle's drain waits the trickle's time: after a flood's the
    // producers may be held at the backlog's mark, and the main thread goes
    // on within kCoalesceTime of their going on, or as soon as they bring a
    // flood's backlog.
    const TDuration window = end.ran == TRan::Nothing   ? TDuration::zero()
                             : end.ran == TRan::Trickle ? end.trickleWait
                                                        : TDuration(kCoalesceTime);
    // The rest of this drain, or a flood that keeps it busy, goes on at the
    // next turn of the loop, after input, timers and painting have had
    // theirs. A drain that found nothing has not started a trickle: what
    // came since is the first of a new one.
    if (end.leftSome || (end.moreWait && end.ran != TRan::Trickle)) {
        return {{TWake::TKind::Now, {}}, window};
    }
    // A trickle, or a flood that this drain caught up with: what came during
    // this drain waits a little and is run together with what follows it,
    // or, in a flood, until there is a flood's backlog of it. The timer
    // starts now even when nothing came yet, rather than at the next entry's
    // wake-up: a stream then wakes the main thread once a wait, not twice,
    // and its producers post nothing. Should nothing come, the timer finds
    // nothing, and from then on only lines that come close behind a drain
    // wait for one.
    if (end.ran != TRan::Nothing && (end.moreWait || !end.timerFoundNothing)) {
        return {{TWake::TKind::Timer, window}, window};
    }
    // The next entry wakes the loop, which goes on at once if this drain is
    // long enough ago by then.
    return {{}, window};
}

TWakePolicy::TWake TWakePolicy::OnWakeUp(TDuration windowLeft, const TBacklog &waiting)
{
    // The first line of a trickle, or the first after a flood's drain: the
    // next ones are likely close behind.
    if (windowLeft > TDuration::zero() && !IsFlood(waiting)) {
        return {TWake::TKind::Timer, windowLeft};
    }
    return {TWake::TKind::Now, {}};
}

TWakePolicy::TWake TWakePolicy::WhileTimerPending(const TBacklog &waiting)
{
    // A flood would otherwise fill the backlog to its mark and then wait,
    // with its producers held, for the rest of the wait.
    return IsFlood(waiting) ? TWake{TWake::TKind::Now, {}} : TWake{};
}
