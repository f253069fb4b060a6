#include "HeldView.h"

#include <algorithm>

bool THeldView::SetKeptStill(bool on)
{
    if (on == keptStill_) {
        return false;
    }
    // From here on the view moves as it did, from where it is.
    keptStill_ = on;
    arrivals_.ForgetHeld();
    return true;
}

bool THeldView::SetHeldByFind(bool held)
{
    if (held == heldByFind_) {
        return false;
    }
    heldByFind_ = held;
    return true;
}

bool THeldView::Held(int top, bool filtered) const
{
    if (keptStill_) {
        return true;
    }
    // Filtered, only matches arrive: at the very top the user watches for
    // them.
    return heldByFind_ && (!filtered || top > 0);
}

THeldView::TFrame THeldView::Show(int count, std::size_t arrivedAtTop, int top, int visibleRows, bool filtered)
{
    TFrame frame{{}, Held(top, filtered), top};
    frame.Rows = arrivals_.Show(count, arrivedAtTop);
    const int added = frame.Rows.added;
    if (added > 0 && frame.Held) {
        // Past a list shorter than the view there is nowhere above to put
        // them.
        frame.Top = std::min(top + added, std::max(0, count - visibleRows));
        if (keptStill_) {
            arrivals_.Hold(added);
        }
    }
    return frame;
}
