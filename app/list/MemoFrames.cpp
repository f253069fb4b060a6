// How rows reach the view: each that arrives is shown with the next display
// frame, and the view follows them or stays held where it is.

#include <vintrel_list/Memo.h>

#include "HeldView.h"
#include "MemoSelection.h"
#include "QuietScrollBar.h"
#include "RowMetrics.h"
#include "RowPainter.h"

#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

void TMemo::RowAdded(std::size_t stored)
{
    // Whoever watches the rows, a filter among them, sees each first.
    if (watcher_ != nullptr) {
        watcher_->RowAdded(stored);
    }
    const qreal width = metrics_->Width(lines_.Store().Bytes(stored));
    widest_ = std::max(widest_, width);
    const std::uint32_t connection = lines_.Store().Details(stored).Connection;
    if (connection > highestConnection_) {
        highestConnection_ = connection;
        UpdateGutterWidth();
    }
    if (held_->Arrivals().RowArrived(rows_.ArrivedAtTop())) {
        // A held view keeps the caret where it is, on its row.
        if (!ViewHeld()) {
            selection_->TopRowArrived();
        }
        ScheduleFrame();
    }
}

void TMemo::ShownRowsChanged()
{
    if (held_->Arrivals().Changed(rows_.Count(), rows_.ArrivedAtTop())) {
        ScheduleFrame();
    }
}

bool TMemo::RowsPending() const
{
    return held_->Arrivals().Pending();
}

// However fast rows arrive, the view is drawn at most once a display frame;
// after a quiet frame a row is shown on the next turn of the event loop. A
// frame that has taken rows in and whose paint is still to come counts as
// drawn: rows that come meanwhile wait for the next frame, rather than bring
// a second paint close behind the first.
void TMemo::ScheduleFrame()
{
    if (!held_->Arrivals().StartPending()) {
        return;
    }
    const int interval = FrameInterval();
    const qint64 since = std::min(sincePaint_.isValid() ? sincePaint_.elapsed() : interval,
                                  sinceFrame_.isValid() ? sinceFrame_.elapsed() : interval);
    if (since >= interval) {
        QMetaObject::invokeMethod(this, &TMemo::ApplyChanges, Qt::QueuedConnection);
    } else {
        frameTimer_.start(static_cast<int>(interval - since), Qt::PreciseTimer, this);
    }
}

int TMemo::FrameInterval() const
{
    constexpr qreal kUnknownRate = 60;
    const QScreen *shownOn = screen();
    const qreal rate = shownOn != nullptr && shownOn->refreshRate() >= 1 ? shownOn->refreshRate() : kUnknownRate;
    // Rounded up: a frame a little long keeps the paints within the rate.
    return std::max(1, static_cast<int>(std::ceil(1000 / rate)));
}

void TMemo::RowsCleared()
{
    if (watcher_ != nullptr) {
        watcher_->RowsCleared();
    }
    emit Cleared();
    selection_->RowsCleared();
    widest_ = 0;
    highestConnection_ = 0;
    UpdateGutterWidth();
    desiredX_ = -1;
    ++generation_;
    painter_->ForgetLayouts();
    TakeRowsAsShown();
    if (held_->ForgetHeld() && held_->KeptStill()) {
        emit HeldArrivalsChanged(0);
    }
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
    CaretChanged();
}

// The oldest rows went from the bottom: the rows counted from the top stay
// where they are, and what marked a row that went moves onto the oldest row
// left, as when a filter stops showing it.
void TMemo::OldestRowsDropped(std::size_t first)
{
    if (watcher_ != nullptr) {
        watcher_->OldestRowsDropped(first);
    }
    selection_->KeepToShownRows();
    if (gutterSelectedStored_ >= 0 && static_cast<std::size_t>(gutterSelectedStored_) < first) {
        gutterSelectedStored_ = -1;
    }
    ShownRowsChanged();
}

// The rows shown have changed all at once: none waits to come in at the top
// with the next frame, and the view is drawn afresh.
void TMemo::TakeRowsAsShown()
{
    held_->Arrivals().TakeAsShown(rows_.Count(), rows_.ArrivedAtTop());
    frameTimer_.stop();
}

// Also when the filter is the same but has started over.
void TMemo::SetRowFilter(const TMatchingRows *filter)
{
    if (filter == nullptr && rows_.Filter() == nullptr) {
        return;
    }
    rows_.SetFilter(filter);
    selection_->KeepToShownRows();
    ++generation_;
    desiredX_ = -1;
    TakeRowsAsShown();
    UpdateScrollBars();
    EnsureCaretVisible();
    viewport()->update();
    CaretChanged();
}

void TMemo::ApplyChanges()
{
    const int count = rows_.Count();
    const std::size_t arrived = rows_.ArrivedAtTop();
    if (!held_->Arrivals().Pending() && !held_->Arrivals().Changed(count, arrived)) {
        return;
    }
    frameTimer_.stop();
    sinceFrame_.start();
    const THeldView::TFrame step =
        held_->Show(count, arrived, FirstVisibleRow(), VisibleRows(), rows_.Filter() != nullptr);
    const TRowArrivals::TFrame &frame = step.Rows;
    const int added = frame.added;
    UpdateScrollBars();
    if (added > 0 && step.Held) {
        KeepRowsInSight(step.Top, added);
        // Rows a filter found may have come in below as well.
        if (frame.CameInBelowInSight(FirstVisibleRow(), VisibleRows())) {
            viewport()->update();
        }
        return;
    }
    if (added == 0) {
        // Rows found by a filter come in below: drawn only if in sight.
        if (frame.CameInBelowInSight(FirstVisibleRow(), VisibleRows())) {
            viewport()->update();
        }
        return;
    }
    // Rows a filter found below, where the moved pixels show what was there
    // before, are drawn with the rest.
    if (added < 0 || added >= VisibleRows() || frame.CameInBelowInSight(FirstVisibleRow(), VisibleRows())) {
        viewport()->update();
        return;
    }
    // The rows in sight move down, whether the view is at the top or further
    // down: the pixels move with them, and only the rows that come in at the
    // top are drawn. A caret that stays at the very start was drawn one row
    // further down.
    const int height = metrics_->RowHeight();
    const bool caretAtStart = !HasSelection() && CaretPosition() == TMemoPosition{};
    viewport()->scroll(0, added * height);
    viewport()->update(0, 0, viewport()->width(), kTopMargin + (added + (caretAtStart ? 1 : 0)) * height);
}

void TMemo::KeepRowsInSight(int top, int added)
{
    // Past a list shorter than the view there is nowhere above to put them.
    const int from = verticalBar_->value();
    followingRows_ = true;
    verticalBar_->SetValueAsRowsArrive(top);
    followingRows_ = false;
    if (verticalBar_->value() != from + added) {
        viewport()->update();
    }
    if (held_->KeptStill()) {
        emit HeldArrivalsChanged(HeldArrivals());
    }
}

std::size_t TMemo::HeldArrivals() const
{
    return held_->HeldAbove(FirstVisibleRow());
}

bool TMemo::ViewHeld() const
{
    return held_->Held(FirstVisibleRow(), rows_.Filter() != nullptr);
}

bool TMemo::KeptStill() const
{
    return held_->KeptStill();
}

void TMemo::SetKeptStill(bool on)
{
    if (on == held_->KeptStill()) {
        return;
    }
    // Rows that arrived while held stay above the view; from here on the
    // list moves as it did, from where it is.
    if (!on && held_->Arrivals().Pending()) {
        ApplyChanges();
    }
    held_->SetKeptStill(on);
    keepStill_->setChecked(on);
    emit KeptStillChanged(on);
}

void TMemo::SetHeldByFind(bool held)
{
    if (held == held_->HeldByFind()) {
        return;
    }
    if (!held && held_->Arrivals().Pending()) {
        ApplyChanges();
    }
    held_->SetHeldByFind(held);
    // The match found stays in sight as the bar closes.
    if (!held && HasSelection()) {
        EnsureCaretVisible();
    }
}

void TMemo::scrollContentsBy(int /*dx*/, int /*dy*/)
{
    if (followingRows_) {
        return;
    }
    viewport()->update();
    if (held_->KeptStill()) {
        emit HeldArrivalsChanged(HeldArrivals());
    }
}
