/*
 * Moves the baseline that later arrivals are measured against, either reporting the difference as
 * a frame or taking it on silently.
 */
#include "RowArrivals.h"

TRowArrivals::TFrame TRowArrivals::Show(int count, std::size_t arrivedAtTop)
{
    // Built first, while the previous frame's counts are still there.
    const TFrame frame{shownCount_, count, static_cast<int>(arrivedAtTop - arrivedShown_)};
    pending_ = false;
    arrivedShown_ = arrivedAtTop;
    shownCount_ = count;
    return frame;
}

void TRowArrivals::TakeAsShown(int count, std::size_t arrivedAtTop)
{
    arrivedSeen_ = arrivedShown_ = arrivedAtTop;
    shownCount_ = count;
    pending_ = false;
}
