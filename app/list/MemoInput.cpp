// What the keyboard and the mouse do in the list: moving the caret,
// selecting, scrolling past an edge, and the context menu.

#include "Memo.h"

#include "RowLayout.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

#include <climits>

namespace {

constexpr int kAutoScrollInterval = 50;  // ms

}  // namespace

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
            MoveCaret(selection_.WordStart(caret, -1), keepAnchor);
        } else if (caret.Column > 0) {
            MoveCaret({caret.Row, caret.Column - 1}, keepAnchor);
        } else if (caret.Row > 0) {
            MoveCaret({caret.Row - 1, INT_MAX}, keepAnchor);
        }
        break;
    case Qt::Key_Right:
        if (control) {
            MoveCaret(selection_.WordStart(caret, 1), keepAnchor);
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
    selection_.SelectWordAt(PositionAt(event->position().toPoint()));
    SelectionMoved();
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
