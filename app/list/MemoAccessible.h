#pragma once

#include <QAccessibleWidget>

class TMemo;

// Makes every list answer a screen reader with the row under its caret; the
// first list made calls it, before anyone can ask about one.
void InstallMemoAccessibility();

// What a screen reader sees of the list: read-only text whose text is the
// row under the caret, with the caret's offset in it and the part of the
// selection on it. Serving the row rather than the whole list keeps every
// answer small however many rows there are.
class TMemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TMemoAccessible(TMemo *memo);

    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(QAccessible::Text t) const override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    TMemo *Memo() const;
    QString CaretRow() const;
};
