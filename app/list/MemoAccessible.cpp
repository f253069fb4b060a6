/*
 * Presents a TMemo to assistive technology as a read-only text whose whole content is the caret's
 * row. Offsets going in and out are columns in that row, so the same offset means other text once
 * the caret changes rows. Text and positions are read from the memo on each call, and selection or
 * caret changes go back through its SetSelection.
 */
#include "MemoAccessible.h"

#include <vintrel_list/Memo.h>

#include <algorithm>

namespace {

QAccessibleInterface *MemoFactory(const QString & /*className*/, QObject *object)
{
    // Qt offers objects of other classes here too; null leaves them to other factories.
    auto *memo = qobject_cast<TMemo *>(object);
    return memo != nullptr ? new TMemoAccessible(memo) : nullptr;
}

}  // namespace

void InstallMemoAccessibility()
{
    // The static initialiser runs once, however often this is called.
    static const bool installed = [] {
        QAccessible::installFactory(MemoFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

TMemoAccessible::TMemoAccessible(TMemo *memo) : QAccessibleWidget(memo, QAccessible::EditableText)
{
}

TMemo *TMemoAccessible::Memo() const
{
    // The cast holds because the constructor takes nothing but a TMemo.
    return static_cast<TMemo *>(widget());
}

QString TMemoAccessible::CaretRow() const
{
    const TMemo *memo = Memo();
    // An empty list has no row to read, so it gives empty text and a character count of 0.
    return memo->ShownRows().Count() == 0 ? QString() : memo->ShownRow(memo->CaretPosition().Row);
}

QAccessible::State TMemoAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.editable = false;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

void *TMemoAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Qt finds the text methods through this cast; without it clients would see a plain widget.
    if (type == QAccessible::TextInterface) {
        return static_cast<QAccessibleTextInterface *>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

QString TMemoAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value) {
        return CaretRow();
    }
    // With details shown, the caret row's tell who sent it and when.
    if (t == QAccessible::Description && Memo()->DetailsShown()) {
        QString details = Memo()->RowDetailsText(Memo()->CaretPosition().Row);
        if (!details.isEmpty()) {
            return details;
        }
    }
    return QAccessibleWidget::text(t);
}

void TMemoAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || selectionCount() == 0) {
        return;
    }
    const TMemo *memo = Memo();
    const TMemoPosition start = std::min(memo->AnchorPosition(), memo->CaretPosition());
    const TMemoPosition end = std::max(memo->AnchorPosition(), memo->CaretPosition());
    // Cuts the selection to the caret's row. With the anchor at row 2, column 5 and the caret at
    // row 4, column 3, the result is 0 to 3; with the two swapped, it runs from 5 to the end of
    // row 2.
    const int row = memo->CaretPosition().Row;
    *startOffset = start.Row == row ? start.Column : 0;
    *endOffset = end.Row == row ? end.Column : characterCount();
}

int TMemoAccessible::selectionCount() const
{
    // The selection as far as it lies on the caret's row, which it always
    // touches.
    return Memo()->HasSelection() ? 1 : 0;
}

void TMemoAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void TMemoAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0) {
        TMemo *memo = Memo();
        // Collapses the selection onto the caret, which stays where it is.
        memo->SetSelection(memo->CaretPosition(), memo->CaretPosition());
    }
}

void TMemoAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0) {
        return;
    }
    TMemo *memo = Memo();
    const int row = memo->CaretPosition().Row;
    // The end offset becomes the caret, and a selection spanning several rows shrinks to this one.
    memo->SetSelection({row, startOffset}, {row, endOffset});
}

int TMemoAccessible::cursorPosition() const
{
    return Memo()->CaretPosition().Column;
}

void TMemoAccessible::setCursorPosition(int position)
{
    TMemo *memo = Memo();
    const TMemoPosition caret{memo->CaretPosition().Row, position};
    memo->SetSelection(caret, caret);
}

QString TMemoAccessible::text(int startOffset, int endOffset) const
{
    const QString row = CaretRow();
    // The start is clamped first because it is the lower bound for the end. In a row of 5
    // characters, 3 to 9 becomes 3 to 5, and 4 to 2 becomes an empty range at 4.
    startOffset = std::clamp(startOffset, 0, static_cast<int>(row.size()));
    endOffset = std::clamp(endOffset, startOffset, static_cast<int>(row.size()));
    return row.mid(startOffset, endOffset - startOffset);
}

int TMemoAccessible::characterCount() const
{
    return static_cast<int>(CaretRow().size());
}

QRect TMemoAccessible::characterRect(int offset) const
{
    const TMemo *memo = Memo();
    const QRect rect = memo->CharacterRect({memo->CaretPosition().Row, offset});
    // The memo answers in viewport coordinates, while accessibility clients expect screen ones.
    return {memo->viewport()->mapToGlobal(rect.topLeft()), rect.size()};
}

int TMemoAccessible::offsetAtPoint(const QPoint &point) const
{
    const TMemo *memo = Memo();
    const TMemoPosition at = memo->PositionAt(memo->viewport()->mapFromGlobal(point));
    // A column in another row would be no valid offset into this text, hence -1.
    return at.Row == memo->CaretPosition().Row ? at.Column : -1;
}

void TMemoAccessible::scrollToSubstring(int startIndex, int /*endIndex*/)
{
    // Works by moving the caret, so a selection is dropped.
    setCursorPosition(startIndex);
}

QString TMemoAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = std::max(offset, characterCount());
    // No attributes: the row is one plain run, stretched to reach an offset beyond its end.
    return {};
}
