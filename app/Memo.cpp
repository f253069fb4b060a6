#include "Memo.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>

#include <algorithm>
#include <stdexcept>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// What a character of a row is drawn as. A row must stay one line: the
// document turns CR, LF, U+2029, U+FDD0 and U+FDD1 into block breaks, and the
// layout breaks the line at U+2028. The other C0 controls and DEL would be
// invisible, so they get their control pictures too and the row shows what it
// holds. TAB stays a tab stop.
QChar ShownChar(QChar c)
{
    const char16_t code = c.unicode();
    if (code < 0x20 && code != u'\t') {
        return QChar(char16_t(0x2400 + code));
    }
    switch (code) {
    case 0x7F:
        return QChar(u'\u2421');
    case 0x2028:
    case 0x2029:
        return QChar(u'\u2424');
    case 0xFDD0:
    case 0xFDD1:
        return QChar(u'\uFFFD');
    default:
        return c;
    }
}

// The row as it is drawn; changed tells whether that differs from the row.
// Every stand-in replaces one UTF-16 unit with one, so positions in the drawn
// text are positions in the row.
QString ShownText(const QString &row, bool &changed)
{
    changed = false;
    QString shown = row;
    for (qsizetype i = 0; i < row.size(); ++i) {
        const QChar c = ShownChar(row[i]);
        if (c != row[i]) {
            shown[i] = c;
            changed = true;
        }
    }
    return shown;
}

}  // namespace

TMemoLines::TMemoLines(TMemo &memo) : memo_(memo), cursor_(memo.document())
{
}

void TMemoLines::Insert(int index, const QString &text)
{
    Q_ASSERT_X(index == 0, "TMemoLines::Insert", "rows are only inserted at the top");
    Q_UNUSED(index);

    QString row = text;
    row.remove(QChar(u'\0'));
    bool changed = false;
    const QString shown = ShownText(row, changed);

    OpenEditBlock();
    cursor_.setPosition(0);
    if (count_ > 0) {
        // Break first, then fill the new empty first block: text first and
        // the break after it makes the layout rescan every row each time.
        cursor_.insertBlock();
        cursor_.setPosition(0);
    }
    cursor_.insertText(shown);
    if (changed) {
        originals_.emplace(count_, row);
    }
    ++count_;
}

void TMemoLines::Clear()
{
    if (count_ == 0) {
        return;
    }
    CloseEditBlock();
    memo_.clear();
    originals_ = {};
    count_ = 0;
#ifdef __GLIBC__
    // A large list leaves its memory with the allocator otherwise.
    malloc_trim(0);
#endif
}

QString TMemoLines::operator[](int index) const
{
    if (index < 0 || index >= count_) {
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    }
    if (const auto original = originals_.find(count_ - 1 - index); original != originals_.end()) {
        return original->second;
    }
    return memo_.document()->findBlockByNumber(index).text();
}

// The insertions of one turn of the event loop share an edit block, so that
// the view lays out and repaints once for all of them, on the next turn.
void TMemoLines::OpenEditBlock()
{
    if (editBlockOpen_) {
        return;
    }
    cursor_.beginEditBlock();
    editBlockOpen_ = true;
    QMetaObject::invokeMethod(
        &memo_, [this] { CloseEditBlock(); }, Qt::QueuedConnection);
}

void TMemoLines::CloseEditBlock()
{
    if (!editBlockOpen_) {
        return;
    }
    editBlockOpen_ = false;
    cursor_.endEditBlock();
}

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent), lines_(*this)
{
    setReadOnly(true);
    // Without keyboard selection a read-only editor has no caret, and Shift
    // with the navigation keys selects nothing.
    setTextInteractionFlags(textInteractionFlags() | Qt::TextSelectableByKeyboard);
    setLineWrapMode(NoWrap);
    setTabChangesFocus(true);
    // Nothing here is ever undone, and the history would cost memory and time
    // on every row.
    setUndoRedoEnabled(false);
    ShowSelectionWithoutFocus(false);
}

TMemo::~TMemo()
{
    lines_.CloseEditBlock();
}

void TMemo::focusInEvent(QFocusEvent *event)
{
    ShowSelectionWithoutFocus(true);
    QPlainTextEdit::focusInEvent(event);
}

// The selection shows only while the list has the keyboard focus, and while
// its context menu is open, since the menu acts on it.
void TMemo::focusOutEvent(QFocusEvent *event)
{
    ShowSelectionWithoutFocus(event->reason() == Qt::PopupFocusReason);
    QPlainTextEdit::focusOutEvent(event);
}

// Without the focus the editor draws the selection in the inactive colours;
// drawing it in the colours of the text and its background hides it.
void TMemo::ShowSelectionWithoutFocus(bool shown)
{
    setPalette(QPalette());
    if (!shown) {
        QPalette colours = palette();
        colours.setBrush(QPalette::Inactive, QPalette::Highlight, colours.brush(QPalette::Inactive, QPalette::Base));
        colours.setBrush(
            QPalette::Inactive, QPalette::HighlightedText, colours.brush(QPalette::Inactive, QPalette::Text));
        setPalette(colours);
    }
}

// Qt's own menu for a read-only editor has only Copy and Select All; this one
// shows the editing commands too, disabled, as users of such lists expect.
void TMemo::contextMenuEvent(QContextMenuEvent *event)
{
    const QTextCursor cursor = textCursor();
    const int end = document()->characterCount() - 1;
    const bool allSelected = cursor.selectionStart() == 0 && cursor.selectionEnd() == end;

    QMenu menu(this);
    menu.addAction(tr("Cut"))->setEnabled(false);
    menu.addAction(tr("Copy"), this, &QPlainTextEdit::copy)->setEnabled(cursor.hasSelection());
    menu.addAction(tr("Paste"))->setEnabled(false);
    menu.addAction(tr("Delete"))->setEnabled(false);
    menu.addSeparator();
    menu.addAction(tr("Select All"), this, &QPlainTextEdit::selectAll)->setEnabled(!allSelected);
    menu.exec(event->globalPos());
}

// Copies the rows as they were inserted, not their drawn stand-ins, one line
// per row.
QMimeData *TMemo::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection() || lines_.Count() == 0) {
        return QPlainTextEdit::createMimeDataFromSelection();
    }
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    QString text;
    for (QTextBlock block = document()->findBlock(start);; block = block.next()) {
        const int blockEnd = block.position() + block.length() - 1;
        const int from = std::max(start - block.position(), 0);
        const int to = std::min(end, blockEnd) - block.position();
        text += lines_[block.blockNumber()].mid(from, to - from);
        if (end <= blockEnd || !block.next().isValid()) {
            break;
        }
        text += u'\n';
    }
    auto *mime = new QMimeData;
    mime->setText(text);
    return mime;
}
