#pragma once

#include "RowArrivals.h"

#include <cstddef>

// Where the view stays as rows arrive. It follows them: a view at the top
// shows the newest, and one scrolled down stays at its row number, the rows
// moving down through it. Held, the rows that arrive come in above it and
// the rows in sight stay where they are: kept still, wherever the view is,
// the top included, counting the rows held above it; while a find bar is
// open, anywhere but at the very top of filtered rows, where the user
// watches for matches.
//
// Counts only, no widget: the list passes in its rows as they are now and
// the view's first row, and moves its view to where this puts it.
class THeldView {
public:
    // What a display frame did to the view.
    struct TFrame {
        TRowArrivals::TFrame Rows;
        // The rows that came in at the top went above the view.
        bool Held = false;
        // The view's first row after the frame.
        int Top = 0;
    };

    bool KeptStill() const { return keptStill_; }
    // Either way the rows held so far are forgotten; false if it was so
    // already, and nothing changed.
    bool SetKeptStill(bool on);
    bool HeldByFind() const { return heldByFind_; }
    // False if it was so already.
    bool SetHeldByFind(bool held);
    // Whether rows that arrive now come in above a view whose first row is
    // top.
    bool Held(int top, bool filtered) const;

    // The rows shown against the last frame.
    TRowArrivals &Arrivals() { return arrivals_; }
    const TRowArrivals &Arrivals() const { return arrivals_; }

    // A frame shows the rows as they are now: count of them, arrivedAtTop
    // come in at the top so far, to a view of visibleRows whose first row
    // is top.
    TFrame Show(int count, std::size_t arrivedAtTop, int top, int visibleRows, bool filtered);
    // Rows that have come in above a view whose first row is top since it
    // was kept still.
    std::size_t HeldAbove(int top) const { return arrivals_.HeldAbove(top); }
    // The rows started over: none is held. True if any was.
    bool ForgetHeld() { return arrivals_.ForgetHeld(); }

private:
    TRowArrivals arrivals_;
    bool keptStill_ = false;
    bool heldByFind_ = false;
};
