#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

// How the rows the list shows stand against what its view last drew. Rows
// arrive at any time but are shown once a display frame: until then those
// that came in at the top sit above the view's top row, so that every
// coordinate reckoned from the view stays on the rows as drawn. While the
// view is held, the rows that came in above it are counted, for as long as
// they are above it still.
//
// Counts only; the list passes in the rows as they are now (how many are
// shown, how many have come in at the top) and the view's first row.
class TRowArrivals {
public:
    // What a frame brings, against the frame before it.
    struct TFrame {
        int before = 0;  // rows shown by the frame before
        int count = 0;   // rows shown now
        int added = 0;   // rows that came in at the top: negative if they started over

        // Rows a filter found came in below the ones that came in at the
        // top, and the end of the rows shown before was in sight.
        bool CameInBelowInSight(int firstVisible, int visibleRows) const
        {
            return count - before != added && before < firstVisible + visibleRows + 1;
        }
    };

    // A row has arrived: true if it is new at the top since the last one
    // (rather than found below, or not shown at all).
    bool RowArrived(std::size_t arrivedAtTop)
    {
        if (arrivedAtTop == arrivedSeen_) {
            return false;
        }
        arrivedSeen_ = arrivedAtTop;
        return true;
    }
    // Whether the rows differ from those the last frame showed.
    bool Changed(int count, std::size_t arrivedAtTop) const
    {
        return count != shownCount_ || arrivedAtTop != arrivedShown_;
    }
    // Rows are waiting for a frame to show them.
    bool Pending() const { return pending_; }
    // Rows wait for a frame: true if none was waiting, so that one has to
    // be asked for.
    bool StartPending() { return !std::exchange(pending_, true); }

    // A frame shows the rows as they are now.
    TFrame Show(int count, std::size_t arrivedAtTop);
    // The rows shown have changed all at once (a clear, a filter set): none
    // waits to come in at the top.
    void TakeAsShown(int count, std::size_t arrivedAtTop);

    // The row drawn at the top of the view: the rows that have come in at
    // the top since the last frame sit above it.
    int ShownTop(int firstVisible, std::size_t arrivedAtTop) const
    {
        return firstVisible + static_cast<int>(arrivedAtTop - arrivedShown_);
    }

    // While the view is held: rows that came in above it with a frame.
    void Hold(int added) { held_ += static_cast<std::size_t>(added); }
    // Those of them that are above the view still.
    std::size_t HeldAbove(int firstVisible) const { return std::min(held_, static_cast<std::size_t>(firstVisible)); }
    // Forgets them: true if there were any.
    bool ForgetHeld() { return std::exchange(held_, 0) != 0; }

private:
    // Rows shown by the last frame, and how many had come in at the top
    // then: those that have arrived since sit above the view's top.
    int shownCount_ = 0;
    std::size_t arrivedShown_ = 0;
    // How many had come in at the top when the last row arrived.
    std::size_t arrivedSeen_ = 0;
    bool pending_ = false;
    std::size_t held_ = 0;
};
