#pragma once

#include "RowStore.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>

#include <cstddef>
#include <memory>
#include <string_view>

class TMemo;
class TRowLayout;
class TRowMetrics;

// The rows of a TMemo, row 0 at the top. Main thread only.
class TMemoLines {
public:
    TMemoLines(const TMemoLines &) = delete;
    TMemoLines &operator=(const TMemoLines &) = delete;

    // Inserts text as the new row 0; index must be 0. NUL characters are
    // dropped, every other character is kept as it is.
    void Insert(int index, const QString &text);
    // The same for UTF-8 text, as the receiver decodes it.
    void Insert(int index, std::string_view utf8Text);
    // Removes every row and gives their memory back.
    void Clear();
    int Count() const { return static_cast<int>(store_.Count()); }
    // Row index as it was inserted, less its NULs.
    QString operator[](int index) const;
    // About how many bytes the rows hold.
    std::size_t MemoryBytes() const { return store_.MemoryBytes(); }

private:
    friend class TMemo;
    explicit TMemoLines(TMemo &memo) : memo_(memo) {}

    TMemo &memo_;
    TRowStore store_;
};

// A place in the list: a row, counted from the top, and a UTF-16 offset in it.
struct TMemoPosition {
    int Row = 0;
    int Column = 0;
    bool operator==(const TMemoPosition &) const = default;
    bool operator<(const TMemoPosition &other) const
    {
        return Row != other.Row ? Row < other.Row : Column < other.Column;
    }
};

// A read-only list of text rows, newest at the top. The user can scroll,
// place the caret, select and copy, but not change anything. Only the rows
// in sight are laid out and drawn, so its cost does not grow with the list.
class TMemo : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent = nullptr);
    ~TMemo() override;

    TMemoLines &Lines() { return lines_; }
    const TMemoLines &Lines() const { return lines_; }

    bool isReadOnly() const { return true; }
    TMemoPosition CaretPosition() const;
    TMemoPosition AnchorPosition() const;
    bool HasSelection() const { return caret_ != anchor_; }
    // Selects from anchor to caret, the caret where the user would see it.
    void SetSelection(TMemoPosition anchor, TMemoPosition caret);
    // The selected rows joined by line breaks, as they were inserted.
    QString SelectedText() const;
    bool AllSelected() const;
    // The place under a point of the viewport.
    TMemoPosition PositionAt(QPoint point) const;
    int FirstVisibleRow() const;
    int RowHeight() const;
    // Where the caret is drawn, in viewport coordinates.
    QRect CaretRect() const;
    // Where the character at position is drawn, in viewport coordinates.
    QRect CharacterRect(TMemoPosition position) const;

public slots:
    void SelectAll();
    void Copy();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class TMemoLines;
    // A place in the list by stored row, which does not change as rows are
    // added above it.
    struct TMark {
        std::ptrdiff_t Stored = -1;
        int Column = 0;
        bool operator==(const TMark &) const = default;
    };

    void RowAdded(std::size_t stored);
    void RowsCleared();
    void ApplyChanges();
    void UpdateScrollBars();
    void UpdateMetrics();
    void PaintFrame();

    int DisplayRow(const TMark &mark) const;
    TMark MarkAt(TMemoPosition position) const;
    TMemoPosition PositionOf(const TMark &mark) const;
    QString RowText(int row) const;
    TRowLayout LayoutOf(int row) const;
    int VisibleRows() const;
    QPointF RowOrigin(int row) const;

    void MoveCaret(TMemoPosition to, bool keepAnchor);
    void MoveCaretVertically(int rows, bool keepAnchor);
    TMemoPosition WordStart(TMemoPosition from, int direction) const;
    void SelectWordAt(TMemoPosition position);
    void EnsureCaretVisible();
    void CaretChanged();
    void SetPrimarySelection();
    QString TextBetween(const TMark &anchor, const TMark &caret) const;
    void RestartBlinking();
    void AutoScroll();
    bool SelectionShown() const;

    TMemoLines lines_;
    std::unique_ptr<TRowMetrics> metrics_;
    TMark caret_;
    TMark anchor_;
    qreal widest_ = 0;
    // Where Up and Down keep the caret, across rows that are shorter.
    qreal desiredX_ = -1;
    bool changesPending_ = false;
    // Counts clears, so that a primary selection made before one is empty.
    unsigned generation_ = 0;
    bool menuOpen_ = false;
    bool caretShown_ = true;
    bool dragging_ = false;
    QPoint dragPoint_;
    QBasicTimer blinkTimer_;
    QBasicTimer scrollTimer_;
};
