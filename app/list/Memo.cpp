/*
 * Sets up the list widget, maps between rows and viewport points, moves the caret, and draws. The
 * vertical bar counts rows and the horizontal one pixels. Drawing and hit testing both start from
 * ShownTop, so a click lands on the row the user sees even while changes are pending. Caret moves
 * end in SelectionMoved, which applies pending changes before it scrolls and then restarts the
 * blinking.
 */
#include <vintrel_list/Memo.h>

#include "HeldView.h"
#include "MemoAccessible.h"
#include "MemoCopy.h"
#include "MemoSelection.h"
#include "QuietScrollBar.h"
#include "RowLayout.h"
#include "RowMetrics.h"
#include "RowPainter.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QScroller>

#include <algorithm>
#include <cmath>

TMemo::TMemo(QWidget *parent)
    : QAbstractScrollArea(parent),
      lines_(*this),
      rows_(lines_.Store()),
      selection_(std::make_unique<TMemoSelection>(rows_)),
      painter_(std::make_unique<TRowPainter>(rows_)),
      copy_(std::make_unique<TMemoCopy>(lines_, *selection_)),
      held_(std::make_unique<THeldView>())
{
    // Comes before the rest so that the accessible interface is in place by the time anything asks
    // about this list.
    InstallMemoAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // The vertical bar's range grows with every frame that brings rows.
    verticalBar_ = new TQuietScrollBar(Qt::Vertical, this);
    setVerticalScrollBar(verticalBar_);
    setHorizontalScrollBar(new TQuietScrollBar(Qt::Horizontal, this));
    verticalScrollBar()->setSingleStep(1);
    // The gesture comes back as ScrollPrepare and Scroll events, answered in event().
    QScroller::grabGesture(viewport(), QScroller::TouchGesture);
    showDetails_ = new QAction(tr("Show Details"), this);
    showDetails_->setCheckable(true);
    showDetails_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    // Works wherever the focus is in the window, but only once addAction has put the action on
    // this widget.
    showDetails_->setShortcutContext(Qt::WindowShortcut);
    showDetails_->setShortcutVisibleInContextMenu(true);
    connect(showDetails_, &QAction::toggled, this, &TMemo::SetDetailsShown);
    addAction(showDetails_);
    keepStill_ = new QAction(tr("Keep View Still"), this);
    keepStill_->setCheckable(true);
    keepStill_->setShortcut(QKeySequence(Qt::Key_ScrollLock));
    keepStill_->setShortcutContext(Qt::WindowShortcut);
    keepStill_->setShortcutVisibleInContextMenu(true);
    connect(keepStill_, &QAction::toggled, this, &TMemo::SetKeptStill);
    addAction(keepStill_);
    // Comes last: it makes the first metrics_, null until now, and sets the ranges of the bars
    // installed above.
    UpdateMetrics();
}

TMemo::~TMemo() = default;

void TMemo::UpdateScrollBars()
{
    const int visible = VisibleRows();
    QScrollBar *vertical = verticalScrollBar();
    // The highest value puts the last row at the bottom: 100 rows with 30 visible give 0 to 70. If
    // all rows fit, the range is 0 to 0.
    vertical->setRange(0, std::max(0, rows_.Count() - visible));
    vertical->setPageStep(visible);
    const int contentWidth = static_cast<int>(std::ceil(widest_)) + TextLeft() + kLeftMargin + kCaretWidth;
    QScrollBar *horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, contentWidth - viewport()->width()));
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(std::max(1, metrics_->RowHeight()));
}

void TMemo::UpdateMetrics()
{
    // The layouts refer to the metrics they were made with: the painter
    // forgets them before the old metrics go.
    auto metrics = std::make_unique<TRowMetrics>(font());
    painter_->SetMetrics(*metrics);
    metrics_ = std::move(metrics);
    gutterWidth_ = 0;
    UpdateGutterWidth();
    // The maximum can only grow in the loop, so a wider old font would otherwise leave its width
    // behind. Every stored row is measured, whether shown or not, so a font change takes time in
    // proportion to the whole store.
    widest_ = 0;
    const TRowStore &store = lines_.Store();
    for (std::size_t stored = store.First(); stored < store.Count(); ++stored) {
        widest_ = std::max(widest_, metrics_->Width(store.Bytes(stored)));
    }
    UpdateScrollBars();
    viewport()->update();
}

// ---- positions

int TMemo::RowHeight() const
{
    return metrics_->RowHeight();
}

int TMemo::VisibleRows() const
{
    // Counts whole rows only, and at least 1, so that paging and scrolling to the caret still move
    // in a viewport lower than one row.
    return std::max(1, (viewport()->height() - kTopMargin) / metrics_->RowHeight());
}

int TMemo::FirstVisibleRow() const
{
    return verticalScrollBar()->value();
}

QString TMemo::RowText(int row) const
{
    return lines_.Store().Row(rows_.StoredOf(row));
}

int TMemo::ShownTop() const
{
    // Differs from FirstVisibleRow when rows have arrived that the bar does not yet account for;
    // whatever is placed on screen must use this one.
    return held_->Arrivals().ShownTop(FirstVisibleRow(), rows_.ArrivedAtTop());
}

const TRowLayout &TMemo::LayoutOf(int row) const
{
    return painter_->LayoutOf(row);
}

QPointF TMemo::RowOrigin(int row) const
{
    return {static_cast<qreal>(TextLeft() - horizontalScrollBar()->value()),
            static_cast<qreal>(kTopMargin + (row - ShownTop()) * metrics_->RowHeight())};
}

TMemoPosition TMemo::PositionAt(QPoint point) const
{
    if (rows_.Count() == 0) {
        return {};
    }
    const int offset = point.y() - kTopMargin;
    // Rounds away from zero above the first row, where plain division would give 0: with rows of
    // 20 pixels, -1 to -20 is one row up and -21 is two. So a drag just past the top edge already
    // reaches the row above. The clamp below keeps the result within the list.
    const int rowsDown =
        offset < 0 ? -((-offset + metrics_->RowHeight() - 1) / metrics_->RowHeight()) : offset / metrics_->RowHeight();
    const int row = std::clamp(ShownTop() + rowsDown, 0, rows_.Count() - 1);
    const TRowLayout &layout = LayoutOf(row);
    const qreal x = point.x() - RowOrigin(row).x();
    return {row, static_cast<int>(layout.ColumnAt(x))};
}

QRect TMemo::CaretRect() const
{
    QRect rect = CharacterRect(CaretPosition());
    rect.setWidth(kCaretWidth);
    return rect;
}

QRect TMemo::CharacterRect(TMemoPosition position) const
{
    const QPointF origin = RowOrigin(position.Row);
    // No row can be laid out in an empty list, so the caret gets a place of its own at the row's
    // origin.
    if (rows_.Count() == 0) {
        return {static_cast<int>(origin.x()), static_cast<int>(origin.y()), kCaretWidth, metrics_->RowHeight()};
    }
    const TRowLayout &layout = LayoutOf(position.Row);
    const qreal left = layout.X(position.Column);
    // Past the last character there is no next edge to measure to, so the width is the caret's.
    const qreal right = position.Column < layout.Length() ? layout.X(position.Column + 1) : left + kCaretWidth;
    const int x = static_cast<int>(std::floor(origin.x() + left));
    // The left edge is rounded down and the right one up, so the rectangle covers the whole
    // character: from 14.3 to 21.6 it starts at 14 and is 8 wide.
    return {x,
            static_cast<int>(origin.y()),
            std::max(kCaretWidth, static_cast<int>(std::ceil(origin.x() + right)) - x),
            metrics_->RowHeight()};
}

// ---- caret

void TMemo::MoveCaret(TMemoPosition to, bool keepAnchor)
{
    selection_->MoveCaret(to, keepAnchor);
    SelectionMoved();
}

void TMemo::SelectionMoved()
{
    if (gutterSelectedStored_ >= 0) {
        gutterSelectedStored_ = -1;
        viewport()->update();
    }
    // Any move forgets the x that Up and Down aim for; MoveCaretVertically puts it back
    // afterwards.
    desiredX_ = -1;
    EnsureCaretVisible();
    CaretChanged();
}

void TMemo::MoveCaretVertically(int rows, bool keepAnchor)
{
    if (rows_.Count() == 0) {
        return;
    }
    const TMemoPosition caret = CaretPosition();
    const qreal x = desiredX_ >= 0 ? desiredX_ : LayoutOf(caret.Row).X(caret.Column);
    const int row = std::clamp(caret.Row + rows, 0, rows_.Count() - 1);
    MoveCaret({row, static_cast<int>(LayoutOf(row).ColumnAt(x))}, keepAnchor);
    // Set after MoveCaret, which has just reset it. A caret at x 80 that passes through a row 30
    // wide thus returns to 80 on the next long row.
    desiredX_ = x;
}

void TMemo::EnsureCaretVisible()
{
    // Pending rows change both the row numbers and the bar's range. They are applied before the
    // caret's row is read, or the view would scroll to an outdated place.
    if (held_->Arrivals().Pending()) {
        ApplyChanges();
    }
    const TMemoPosition caret = CaretPosition();
    QScrollBar *vertical = verticalScrollBar();
    const int visible = VisibleRows();
    if (caret.Row < vertical->value()) {
        vertical->setValue(caret.Row);
    } else if (caret.Row >= vertical->value() + visible) {
        // Scrolls just far enough to make the caret's row the last whole one: with 10 visible from
        // row 5, a caret on row 15 moves the top to 6.
        vertical->setValue(caret.Row - visible + 1);
    }
    QScrollBar *horizontal = horizontalScrollBar();
    const int x = static_cast<int>(std::floor(LayoutOf(caret.Row).X(caret.Column))) + TextLeft();
    // Text scrolled left of TextLeft counts as out of sight, though it may still be inside the
    // viewport. On the right, room is left for the caret and a margin.
    if (x - TextLeft() < horizontal->value()) {
        horizontal->setValue(x - TextLeft());
    } else if (x + kCaretWidth + kLeftMargin > horizontal->value() + viewport()->width()) {
        horizontal->setValue(x + kCaretWidth + kLeftMargin - viewport()->width());
    }
}

void TMemo::CaretChanged()
{
    RestartBlinking();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent moved(this, CaretPosition().Column);
        QAccessible::updateAccessibility(&moved);
        if (detailsShown_) {
            QAccessibleEvent described(this, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&described);
        }
    }
}

void TMemo::RestartBlinking()
{
    // The caret shows at once after a move, not whenever the blink next turns on.
    caretShown_ = true;
    sinceInput_.start();
    const int flashTime = QApplication::cursorFlashTime();
    if (hasFocus() && flashTime > 0) {
        // The flash time is a full cycle, on and off, so each state gets half: 1000 ms ticks every
        // 500. With a time of 0 or less the caret stays on without a timer.
        blinkTimer_.start(flashTime / 2, this);
    } else {
        blinkTimer_.stop();
    }
}

// ---- events

bool TMemo::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Paint:
        // Only the widget's own frame is drawn here; the viewport's painting arrives separately in
        // paintEvent.
        PaintFrame();
        return true;
    case QEvent::ShortcutOverride: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            // Accepted, the keys come to the list as a key press instead of setting off a window
            // shortcut for the same sequence.
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::ScrollPrepare: {
        // Touch panning moves by pixels; the vertical bar counts rows.
        auto *prepare = static_cast<QScrollPrepareEvent *>(event);
        const int height = metrics_->RowHeight();
        prepare->setViewportSize(viewport()->size());
        prepare->setContentPosRange(
            QRectF(0, 0, horizontalScrollBar()->maximum(), qreal(verticalScrollBar()->maximum()) * height));
        prepare->setContentPos(QPointF(horizontalScrollBar()->value(), qreal(verticalScrollBar()->value()) * height));
        prepare->accept();
        return true;
    }
    case QEvent::Scroll: {
        auto *scroll = static_cast<QScrollEvent *>(event);
        horizontalScrollBar()->setValue(static_cast<int>(std::lround(scroll->contentPos().x())));
        // Rounds pixels to the nearest row: with rows of 20, 149 gives row 7 and 151 gives row 8.
        verticalScrollBar()->setValue(static_cast<int>(std::lround(scroll->contentPos().y() / metrics_->RowHeight())));
        return true;
    }
    default:
        break;
    }
    return QAbstractScrollArea::event(event);
}

void TMemo::paintEvent(QPaintEvent *event)
{
    // Whatever moved the rows, the tooltip of one that moved on goes.
    KeepDetailsTipOnItsRow();
    ++paintCount_;
    sincePaint_.start();
    painter_->SetDevicePixelRatio(devicePixelRatioF());
    QPainter painter(viewport());
    TRowPainter::TSight sight;
    sight.First = ShownTop();
    // The division leaves out the row cut off at the bottom edge, and the 2 added takes it in;
    // near the list's end the row count is the limit.
    sight.Last = std::min(rows_.Count(), sight.First + (viewport()->height() - kTopMargin) / metrics_->RowHeight() + 2);
    sight.Origin = RowOrigin(sight.First);
    sight.Width = viewport()->width();
    sight.Height = viewport()->height();
    sight.TextLeft = TextLeft();
    sight.GutterWidth = gutterWidth_;
    sight.DetailsShown = detailsShown_;
    sight.SelectionShown = SelectionShown() && HasSelection();
    // The anchor is after the caret when the user selected upwards, so the ends are put in order
    // for the painter.
    sight.Start = std::min(AnchorPosition(), CaretPosition());
    sight.End = std::max(AnchorPosition(), CaretPosition());
    if (hasFocus() && caretShown_) {
        sight.Caret = CaretRect();
    }
    sight.CaretStored = selection_->Caret().Stored;
    if (const std::optional<TTextRange> gutter = GutterSelection()) {
        sight.GutterSelectedStored = gutterSelectedStored_;
        sight.GutterSelected = *gutter;
    }
    painter_->Paint(painter, sight, event->rect(), palette(), font());
}

void TMemo::PaintFrame()
{
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    const qreal top = mapTo(window(), QPoint(0, 0)).y() * ratio;
    const qreal left = mapTo(window(), QPoint(0, 0)).x() * ratio;
    // At a fractional scale the widget may begin between device pixels, which would blur the
    // frame. At ratio 1.5, a top of 5 is 7.5 device pixels, so drawing moves down by a third of a
    // unit to 8.
    painter.translate((std::ceil(left) - left) / ratio, (std::ceil(top) - top) / ratio);
    drawFrame(&painter);
    // The focus shows on the frame too, not only in a blinking caret.
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 0));
        painter.setBrush(Qt::NoBrush);
        // A pen of width 0 draws one device pixel at any scale; the rectangle is a unit smaller so
        // that its right and bottom lines stay inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TMemo::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The height sets how many rows fit and the width how far the text scrolls, so both ranges
    // follow the new size.
    UpdateScrollBars();
}

void TMemo::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateMetrics();
    }
}
