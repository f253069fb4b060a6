#include "Memo.h"

#include "LazyTextMimeData.h"
#include "MemoAccessible.h"
#include "RowLayout.h"
#include "RowMetrics.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QScroller>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Room between the frame and the text, as text editors leave it.
constexpr int kLeftMargin = 4;
constexpr int kTopMargin = 2;
constexpr int kCaretWidth = 1;
constexpr int kAutoScrollInterval = 50;  // ms

enum class TCharClass { Space, Word, Other };

TCharClass ClassOf(QChar c)
{
    if (c.isSpace()) {
        return TCharClass::Space;
    }
    return c.isLetterOrNumber() || c == u'_' ? TCharClass::Word : TCharClass::Other;
}

}  // namespace

void TMemoLines::Insert(int index, const QString &text)
{
    Q_ASSERT_X(index == 0, "TMemoLines::Insert", "rows are only inserted at the top");
    Q_UNUSED(index);
    store_.Append(QStringView(text));
    memo_.RowAdded(store_.Count() - 1);
}

void TMemoLines::Insert(int index, std::string_view utf8Text)
{
    Q_ASSERT_X(index == 0, "TMemoLines::Insert", "rows are only inserted at the top");
    Q_UNUSED(index);
    store_.Append(utf8Text);
    memo_.RowAdded(store_.Count() - 1);
}

void TMemoLines::Clear()
{
    if (store_.Count() == 0) {
        return;
    }
    store_.Clear();
#ifdef __GLIBC__
    // A large list leaves its memory with the allocator otherwise.
    malloc_trim(0);
#endif
    memo_.RowsCleared();
}

QString TMemoLines::operator[](int index) const
{
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    }
    return store_.Row(store_.Count() - 1 - static_cast<std::size_t>(index));
}

TMemo::TMemo(QWidget *parent) : QAbstractScrollArea(parent), lines_(*this)
{
    InstallMemoAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    verticalScrollBar()->setSingleStep(1);
    QScroller::grabGesture(viewport(), QScroller::TouchGesture);
    UpdateMetrics();
}

TMemo::~TMemo() = default;

// ---- rows arriving and going

void TMemo::RowAdded(std::size_t stored)
{
    const qreal width = metrics_->Width(lines_.store_.Bytes(stored));
    widest_ = std::max(widest_, width);
    // A caret at the very start, with nothing selected, stays at the start
    // of the newest row; any other caret stays on its row.
    const auto previousTop = static_cast<std::ptrdiff_t>(stored) - 1;
    if (caret_ == anchor_ && caret_.Stored == previousTop && caret_.Column == 0) {
        caret_ = anchor_ = TMark{static_cast<std::ptrdiff_t>(stored), 0};
    }
    // The rows of one turn of the event loop reach the view together.
    if (!changesPending_) {
        changesPending_ = true;
        QMetaObject::invokeMethod(this, &TMemo::ApplyChanges, Qt::QueuedConnection);
    }
}

void TMemo::RowsCleared()
{
    caret_ = anchor_ = TMark{};
    widest_ = 0;
    desiredX_ = -1;
    ++generation_;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    ApplyChanges();
    CaretChanged();
}

void TMemo::ApplyChanges()
{
    changesPending_ = false;
    UpdateScrollBars();
    viewport()->update();
}

void TMemo::UpdateScrollBars()
{
    const int visible = VisibleRows();
    QScrollBar *vertical = verticalScrollBar();
    vertical->setRange(0, std::max(0, lines_.Count() - visible));
    vertical->setPageStep(visible);
    const int contentWidth = static_cast<int>(std::ceil(widest_)) + 2 * kLeftMargin + kCaretWidth;
    QScrollBar *horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, contentWidth - viewport()->width()));
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(std::max(1, metrics_->RowHeight()));
}

void TMemo::UpdateMetrics()
{
    metrics_ = std::make_unique<TRowMetrics>(font());
    widest_ = 0;
    for (std::size_t stored = 0; stored < lines_.store_.Count(); ++stored) {
        widest_ = std::max(widest_, metrics_->Width(lines_.store_.Bytes(stored)));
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
    return std::max(1, (viewport()->height() - kTopMargin) / metrics_->RowHeight());
}

int TMemo::FirstVisibleRow() const
{
    return verticalScrollBar()->value();
}

int TMemo::DisplayRow(const TMark &mark) const
{
    return lines_.Count() - 1 - static_cast<int>(mark.Stored);
}

TMemo::TMark TMemo::MarkAt(TMemoPosition position) const
{
    const int count = lines_.Count();
    if (count == 0) {
        return {};
    }
    const int row = std::clamp(position.Row, 0, count - 1);
    const auto stored = static_cast<std::size_t>(count - 1 - row);
    const TRowStore::TRowBytes bytes = lines_.store_.Bytes(stored);
    const auto length = static_cast<int>(bytes.Wide ? bytes.Size / 2 : bytes.Size);
    return {static_cast<std::ptrdiff_t>(stored), std::clamp(position.Column, 0, length)};
}

TMemoPosition TMemo::PositionOf(const TMark &mark) const
{
    return lines_.Count() == 0 ? TMemoPosition{} : TMemoPosition{DisplayRow(mark), mark.Column};
}

TMemoPosition TMemo::CaretPosition() const
{
    return PositionOf(caret_);
}

TMemoPosition TMemo::AnchorPosition() const
{
    return PositionOf(anchor_);
}

QString TMemo::RowText(int row) const
{
    return lines_[row];
}

TRowLayout TMemo::LayoutOf(int row) const
{
    return TRowLayout(row >= 0 && row < lines_.Count() ? RowText(row) : QString(), *metrics_);
}

QPointF TMemo::RowOrigin(int row) const
{
    return {static_cast<qreal>(kLeftMargin - horizontalScrollBar()->value()),
            static_cast<qreal>(kTopMargin + (row - FirstVisibleRow()) * metrics_->RowHeight())};
}

TMemoPosition TMemo::PositionAt(QPoint point) const
{
    if (lines_.Count() == 0) {
        return {};
    }
    const int offset = point.y() - kTopMargin;
    const int rowsDown =
        offset < 0 ? -((-offset + metrics_->RowHeight() - 1) / metrics_->RowHeight()) : offset / metrics_->RowHeight();
    const int row = std::clamp(FirstVisibleRow() + rowsDown, 0, lines_.Count() - 1);
    const TRowLayout layout = LayoutOf(row);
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
    if (lines_.Count() == 0) {
        return {static_cast<int>(origin.x()), static_cast<int>(origin.y()), kCaretWidth, metrics_->RowHeight()};
    }
    const TRowLayout layout = LayoutOf(position.Row);
    const qreal left = layout.X(position.Column);
    const qreal right = position.Column < layout.Length() ? layout.X(position.Column + 1) : left + kCaretWidth;
    const int x = static_cast<int>(std::floor(origin.x() + left));
    return {x,
            static_cast<int>(origin.y()),
            std::max(kCaretWidth, static_cast<int>(std::ceil(origin.x() + right)) - x),
            metrics_->RowHeight()};
}

// ---- selection

void TMemo::SetSelection(TMemoPosition anchor, TMemoPosition caret)
{
    anchor_ = MarkAt(anchor);
    caret_ = MarkAt(caret);
    desiredX_ = -1;
    EnsureCaretVisible();
    CaretChanged();
}

void TMemo::SelectAll()
{
    const int count = lines_.Count();
    if (count == 0) {
        return;
    }
    anchor_ = MarkAt({0, 0});
    caret_ = MarkAt({count - 1, INT_MAX});
    desiredX_ = -1;
    CaretChanged();
    SetPrimarySelection();
}

bool TMemo::AllSelected() const
{
    const TMemoPosition a = AnchorPosition();
    const TMemoPosition b = CaretPosition();
    const TMemoPosition start = std::min(a, b);
    const TMemoPosition end = std::max(a, b);
    const int count = lines_.Count();
    return count == 0 || (start == TMemoPosition{} && PositionOf(MarkAt({count - 1, INT_MAX})) == end);
}

QString TMemo::SelectedText() const
{
    return HasSelection() ? TextBetween(anchor_, caret_) : QString();
}

QString TMemo::TextBetween(const TMark &anchor, const TMark &caret) const
{
    // In stored order the top of the range is the higher number.
    const bool caretFirst =
        caret.Stored > anchor.Stored || (caret.Stored == anchor.Stored && caret.Column < anchor.Column);
    const TMark &top = caretFirst ? caret : anchor;
    const TMark &bottom = caretFirst ? anchor : caret;
    const TRowStore &store = lines_.store_;
    if (bottom.Stored < 0 || static_cast<std::size_t>(top.Stored) >= store.Count()) {
        return {};
    }
    // The size first, so that the text is written once into one block.
    const auto columns = [&](std::ptrdiff_t stored, const TRowStore::TRowBytes &bytes) {
        const std::size_t length = TRowStore::Length(bytes);
        const std::size_t from = stored == top.Stored ? std::min<std::size_t>(top.Column, length) : 0;
        const std::size_t to = stored == bottom.Stored ? std::min<std::size_t>(bottom.Column, length) : length;
        return std::pair(from, std::max(from, to));
    };
    std::size_t size = static_cast<std::size_t>(top.Stored - bottom.Stored);  // line breaks
    for (std::ptrdiff_t stored = top.Stored; stored >= bottom.Stored; --stored) {
        const auto [from, to] = columns(stored, store.Bytes(static_cast<std::size_t>(stored)));
        size += to - from;
    }
    QString text(static_cast<qsizetype>(size), Qt::Uninitialized);
    auto *out = reinterpret_cast<char16_t *>(text.data());
    TRowStore::AdviseLargeWrite(out, size * sizeof(char16_t));
    for (std::ptrdiff_t stored = top.Stored; stored >= bottom.Stored; --stored) {
        const TRowStore::TRowBytes bytes = store.Bytes(static_cast<std::size_t>(stored));
        const auto [from, to] = columns(stored, bytes);
        TRowStore::CopyOut(bytes, from, to, out);
        out += to - from;
        if (stored != bottom.Stored) {
            *out++ = u'\n';
        }
    }
    return text;
}

void TMemo::Copy()
{
    if (HasSelection()) {
        QGuiApplication::clipboard()->setText(SelectedText());
    }
}

// On X11 a selection is also the primary selection, for the middle button.
// It is put together only when another program asks, and is empty if the
// list has been cleared since.
void TMemo::SetPrimarySelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || !HasSelection()) {
        return;
    }
    clipboard->setMimeData(new TLazyTextMimeData([memo = QPointer<const TMemo>(this),
                                                  anchor = anchor_,
                                                  caret = caret_,
                                                  generation = generation_]() -> QString {
                               if (memo == nullptr || memo->generation_ != generation) {
                                   return {};
                               }
                               return memo->TextBetween(anchor, caret);
                           }),
                           QClipboard::Selection);
}

bool TMemo::SelectionShown() const
{
    // The context menu acts on the selection, so it shows while the menu is
    // open too.
    return hasFocus() || menuOpen_;
}

// ---- caret

void TMemo::MoveCaret(TMemoPosition to, bool keepAnchor)
{
    caret_ = MarkAt(to);
    if (!keepAnchor) {
        anchor_ = caret_;
    }
    desiredX_ = -1;
    EnsureCaretVisible();
    CaretChanged();
}

void TMemo::MoveCaretVertically(int rows, bool keepAnchor)
{
    if (lines_.Count() == 0) {
        return;
    }
    const TMemoPosition caret = CaretPosition();
    const qreal x = desiredX_ >= 0 ? desiredX_ : LayoutOf(caret.Row).X(caret.Column);
    const int row = std::clamp(caret.Row + rows, 0, lines_.Count() - 1);
    MoveCaret({row, static_cast<int>(LayoutOf(row).ColumnAt(x))}, keepAnchor);
    desiredX_ = x;
}

TMemoPosition TMemo::WordStart(TMemoPosition from, int direction) const
{
    const int count = lines_.Count();
    if (count == 0) {
        return from;
    }
    const QString text = RowText(from.Row);
    int column = from.Column;
    if (direction > 0) {
        if (column >= text.size()) {
            return from.Row + 1 < count ? TMemoPosition{from.Row + 1, 0} : from;
        }
        const TCharClass kind = ClassOf(text[column]);
        while (kind != TCharClass::Space && column < text.size() && ClassOf(text[column]) == kind) {
            ++column;
        }
        while (column < text.size() && ClassOf(text[column]) == TCharClass::Space) {
            ++column;
        }
        return {from.Row, column};
    }
    if (column == 0) {
        return from.Row > 0 ? TMemoPosition{from.Row - 1, static_cast<int>(RowText(from.Row - 1).size())} : from;
    }
    while (column > 0 && ClassOf(text[column - 1]) == TCharClass::Space) {
        --column;
    }
    if (column > 0) {
        const TCharClass kind = ClassOf(text[column - 1]);
        while (column > 0 && ClassOf(text[column - 1]) == kind) {
            --column;
        }
    }
    return {from.Row, column};
}

void TMemo::SelectWordAt(TMemoPosition position)
{
    if (lines_.Count() == 0) {
        return;
    }
    const QString text = RowText(position.Row);
    if (text.isEmpty()) {
        MoveCaret(position, false);
        return;
    }
    const int at = std::clamp(position.Column, 0, static_cast<int>(text.size()) - 1);
    const TCharClass kind = ClassOf(text[at]);
    int start = at;
    int end = at + 1;
    while (start > 0 && ClassOf(text[start - 1]) == kind) {
        --start;
    }
    while (end < text.size() && ClassOf(text[end]) == kind) {
        ++end;
    }
    anchor_ = MarkAt({position.Row, start});
    caret_ = MarkAt({position.Row, end});
    desiredX_ = -1;
    EnsureCaretVisible();
    CaretChanged();
}

void TMemo::EnsureCaretVisible()
{
    if (changesPending_) {
        ApplyChanges();
    }
    const TMemoPosition caret = CaretPosition();
    QScrollBar *vertical = verticalScrollBar();
    const int visible = VisibleRows();
    if (caret.Row < vertical->value()) {
        vertical->setValue(caret.Row);
    } else if (caret.Row >= vertical->value() + visible) {
        vertical->setValue(caret.Row - visible + 1);
    }
    QScrollBar *horizontal = horizontalScrollBar();
    const int x = static_cast<int>(std::floor(LayoutOf(caret.Row).X(caret.Column))) + kLeftMargin;
    if (x - kLeftMargin < horizontal->value()) {
        horizontal->setValue(x - kLeftMargin);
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
    }
}

void TMemo::RestartBlinking()
{
    caretShown_ = true;
    const int flashTime = QApplication::cursorFlashTime();
    if (hasFocus() && flashTime > 0) {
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
        PaintFrame();
        return true;
    case QEvent::ShortcutOverride: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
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
    QPainter painter(viewport());
    const QPalette colours = palette();
    const int count = lines_.Count();
    const int height = metrics_->RowHeight();
    const int first = FirstVisibleRow();
    const int last = std::min(count, first + (viewport()->height() - kTopMargin) / height + 2);

    const bool selectionShown = SelectionShown() && HasSelection();
    const TMemoPosition start = std::min(AnchorPosition(), CaretPosition());
    const TMemoPosition end = std::max(AnchorPosition(), CaretPosition());
    const QRect dirty = event->rect();
    for (int row = first; row < last; ++row) {
        const QPointF origin = RowOrigin(row);
        if (origin.y() + height <= dirty.top() || origin.y() >= dirty.bottom() + 1) {
            continue;
        }
        const TRowLayout layout = LayoutOf(row);
        qsizetype from = 0;
        qsizetype to = 0;
        if (selectionShown && row >= start.Row && row <= end.Row) {
            from = row == start.Row ? start.Column : 0;
            to = row == end.Row ? end.Column : layout.Length();
            if (row < end.Row) {
                // The line break is selected too.
                const qreal x = origin.x() + layout.Width();
                painter.fillRect(QRectF(x, origin.y(), height / 3.0, height), colours.brush(QPalette::Highlight));
            }
        }
        layout.Draw(painter, origin, colours, from, to);
    }
    if (hasFocus() && caretShown_) {
        painter.fillRect(CaretRect(), colours.brush(QPalette::Text));
    }
}

// At a fractional scale the list's top edge can fall in the middle of a
// device pixel, and the style's one-pixel frame line above it would be
// clipped away: the frame is moved down into the first whole pixel row.
void TMemo::PaintFrame()
{
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    const qreal top = mapTo(window(), QPoint(0, 0)).y() * ratio;
    const qreal left = mapTo(window(), QPoint(0, 0)).x() * ratio;
    painter.translate((std::ceil(left) - left) / ratio, (std::ceil(top) - top) / ratio);
    drawFrame(&painter);
    // The focus shows on the frame too, not only in a blinking caret.
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TMemo::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void TMemo::scrollContentsBy(int /*dx*/, int /*dy*/)
{
    viewport()->update();
}

void TMemo::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateMetrics();
    }
}

// Read-only: only keys that move, select or copy do anything; the others go
// to the parent as they would from any read-only text.
void TMemo::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    const bool keepAnchor = (event->modifiers() & Qt::ShiftModifier) != 0;
    const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
    const TMemoPosition caret = CaretPosition();
    const int count = lines_.Count();
    switch (event->key()) {
    case Qt::Key_Left:
        if (control) {
            MoveCaret(WordStart(caret, -1), keepAnchor);
        } else if (caret.Column > 0) {
            MoveCaret({caret.Row, caret.Column - 1}, keepAnchor);
        } else if (caret.Row > 0) {
            MoveCaret({caret.Row - 1, INT_MAX}, keepAnchor);
        }
        break;
    case Qt::Key_Right:
        if (control) {
            MoveCaret(WordStart(caret, 1), keepAnchor);
        } else if (count > 0 && caret.Column < LayoutOf(caret.Row).Length()) {
            MoveCaret({caret.Row, caret.Column + 1}, keepAnchor);
        } else if (caret.Row + 1 < count) {
            MoveCaret({caret.Row + 1, 0}, keepAnchor);
        }
        break;
    case Qt::Key_Up:
        MoveCaretVertically(-1, keepAnchor);
        break;
    case Qt::Key_Down:
        MoveCaretVertically(1, keepAnchor);
        break;
    case Qt::Key_PageUp:
        verticalScrollBar()->setValue(verticalScrollBar()->value() - VisibleRows());
        MoveCaretVertically(-VisibleRows(), keepAnchor);
        break;
    case Qt::Key_PageDown:
        verticalScrollBar()->setValue(verticalScrollBar()->value() + VisibleRows());
        MoveCaretVertically(VisibleRows(), keepAnchor);
        break;
    case Qt::Key_Home:
        MoveCaret(control ? TMemoPosition{} : TMemoPosition{caret.Row, 0}, keepAnchor);
        break;
    case Qt::Key_End:
        MoveCaret(control ? TMemoPosition{count - 1, INT_MAX} : TMemoPosition{caret.Row, INT_MAX}, keepAnchor);
        break;
    default:
        event->ignore();
        return;
    }
    if (keepAnchor) {
        SetPrimarySelection();
    }
}

void TMemo::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const bool keepAnchor = (event->modifiers() & Qt::ShiftModifier) != 0;
    MoveCaret(PositionAt(event->position().toPoint()), keepAnchor);
    dragging_ = true;
    dragPoint_ = event->position().toPoint();
}

void TMemo::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging_ || (event->buttons() & Qt::LeftButton) == 0) {
        return;
    }
    dragPoint_ = event->position().toPoint();
    MoveCaret(PositionAt(dragPoint_), true);
    // Past an edge the view keeps scrolling while the button is held.
    if (viewport()->rect().contains(dragPoint_)) {
        scrollTimer_.stop();
    } else if (!scrollTimer_.isActive()) {
        scrollTimer_.start(kAutoScrollInterval, this);
    }
}

void TMemo::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    dragging_ = false;
    scrollTimer_.stop();
    SetPrimarySelection();
}

void TMemo::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    SelectWordAt(PositionAt(event->position().toPoint()));
    SetPrimarySelection();
}

void TMemo::AutoScroll()
{
    const QRect area = viewport()->rect();
    QScrollBar *vertical = verticalScrollBar();
    QScrollBar *horizontal = horizontalScrollBar();
    if (dragPoint_.y() < area.top()) {
        vertical->setValue(vertical->value() - 1);
    } else if (dragPoint_.y() > area.bottom()) {
        vertical->setValue(vertical->value() + 1);
    }
    if (dragPoint_.x() < area.left()) {
        horizontal->setValue(horizontal->value() - horizontal->singleStep());
    } else if (dragPoint_.x() > area.right()) {
        horizontal->setValue(horizontal->value() + horizontal->singleStep());
    }
    MoveCaret(PositionAt(dragPoint_), true);
}

void TMemo::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == blinkTimer_.timerId()) {
        caretShown_ = !caretShown_;
        viewport()->update(CaretRect());
    } else if (event->timerId() == scrollTimer_.timerId()) {
        AutoScroll();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void TMemo::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    RestartBlinking();
    update();
    viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blinkTimer_.stop();
    dragging_ = false;
    scrollTimer_.stop();
    update();
    viewport()->update();
}

// The editing commands are shown too, disabled, as users of such lists
// expect.
void TMemo::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(tr("Cut"))->setEnabled(false);
    menu.addAction(tr("Copy"), this, &TMemo::Copy)->setEnabled(HasSelection());
    menu.addAction(tr("Paste"))->setEnabled(false);
    menu.addAction(tr("Delete"))->setEnabled(false);
    menu.addSeparator();
    menu.addAction(tr("Select All"), this, &TMemo::SelectAll)->setEnabled(!AllSelected());
    menuOpen_ = true;
    viewport()->update();
    menu.exec(event->globalPos());
    menuOpen_ = false;
    viewport()->update();
}
