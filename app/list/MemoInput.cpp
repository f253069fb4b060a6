// What the keyboard and the mouse do in the list: moving the caret,
// selecting, scrolling past an edge, and the context menu.

#include <vintrel_list/Memo.h>

#include "MemoSelection.h"

#include "RowLayout.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace {

constexpr int kAutoScrollInterval = 50;  // ms
constexpr qint64 kBlinkFor = 10'000;     // ms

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
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        // The menu as the Menu key opens it, through the usual event.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard,
                               mapFromGlobal(ContextMenuPointAtCaret()),
                               ContextMenuPointAtCaret(),
                               event->modifiers());
        QCoreApplication::sendEvent(this, &menu);
        return;
    }
    const bool keepAnchor = (event->modifiers() & Qt::ShiftModifier) != 0;
    const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
    const TMemoPosition caret = CaretPosition();
    const int count = rows_.Count();
    switch (event->key()) {
    case Qt::Key_Left:
        if (control) {
            MoveCaret(selection_->WordStart(caret, -1), keepAnchor);
        } else if (caret.Column > 0) {
            MoveCaret({caret.Row, caret.Column - 1}, keepAnchor);
        } else if (caret.Row > 0) {
            MoveCaret({caret.Row - 1, INT_MAX}, keepAnchor);
        }
        break;
    case Qt::Key_Right:
        if (control) {
            MoveCaret(selection_->WordStart(caret, 1), keepAnchor);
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
    case Qt::Key_ScrollLock:
        keepStill_->toggle();
        return;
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
        doubleClicked_ = false;
        event->accept();
        return;
    }
    const QPoint point = event->position().toPoint();
    const bool tripleClick = doubleClicked_ &&
                             event->timestamp() - doubleClickTime_ < quint64(QApplication::doubleClickInterval()) &&
                             (point - doubleClickPoint_).manhattanLength() <= QApplication::startDragDistance();
    doubleClicked_ = false;
    if (tripleClick) {
        selection_->SelectRowAt(PositionAt(point));
        SelectionMoved();
        return;
    }
    const bool keepAnchor = (event->modifiers() & Qt::ShiftModifier) != 0;
    MoveCaret(PositionAt(point), keepAnchor);
    dragging_ = true;
    dragPoint_ = point;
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
    selection_->SelectWordAt(PositionAt(event->position().toPoint()));
    SelectionMoved();
    // A third click soon after, at about the same place, selects the row.
    doubleClicked_ = true;
    doubleClickTime_ = event->timestamp();
    doubleClickPoint_ = event->position().toPoint();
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
        // A caret left alone stops blinking and stays on, as desktop text
        // fields do, so that a window nobody uses wakes nothing.
        if (!caretShown_ && sinceInput_.hasExpired(kBlinkFor)) {
            blinkTimer_.stop();
        }
        caretShown_ = !caretShown_;
        viewport()->update(CaretRect());
    } else if (event->timerId() == frameTimer_.timerId()) {
        ApplyChanges();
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

// Below the caret, so that the menu leaves its row in sight; inside the
// view if the caret is scrolled out of it.
QPoint TMemo::ContextMenuPointAtCaret() const
{
    const QRect caret = CaretRect();
    const QRect area = viewport()->rect();
    const QPoint below(std::clamp(caret.left(), area.left(), area.right()),
                       std::clamp(caret.bottom() + 1, area.top(), area.bottom()));
    return viewport()->mapToGlobal(below);
}

void TMemo::AddMenuAction(QAction *action)
{
    menuActions_.push_back(action);
    addAction(action);
}

// The editing commands are shown too, disabled, as users of such lists
// expect, each with its shortcut. From the keyboard the menu opens at the
// caret, from the mouse at the pointer.
void TMemo::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    const auto add = [&menu](const QString &text, QKeySequence::StandardKey keys) {
        QAction *action = menu.addAction(text);
        action->setShortcut(keys);
        action->setShortcutVisibleInContextMenu(true);
        return action;
    };
    add(tr("Cut"), QKeySequence::Cut)->setEnabled(false);
    QAction *copy = add(tr("Copy"), QKeySequence::Copy);
    connect(copy, &QAction::triggered, this, &TMemo::Copy);
    copy->setEnabled(HasSelection());
    add(tr("Paste"), QKeySequence::Paste)->setEnabled(false);
    add(tr("Delete"), QKeySequence::Delete)->setEnabled(false);
    menu.addSeparator();
    QAction *selectAll = add(tr("Select All"), QKeySequence::SelectAll);
    connect(selectAll, &QAction::triggered, this, &TMemo::SelectAll);
    selectAll->setEnabled(!AllSelected());
    menu.addSeparator();
    menu.addAction(showDetails_);
    menu.addAction(keepStill_);
    for (QAction *action : menuActions_) {
        menu.addAction(action);
    }
    menuOpen_ = true;
    viewport()->update();
    menu.exec(event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : ContextMenuPointAtCaret());
    menuOpen_ = false;
    viewport()->update();
}
