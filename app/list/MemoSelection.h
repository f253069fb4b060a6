#pragma once

#include <vintrel_list/RowStore.h>
#include <vintrel_list/ShownRows.h>

#include <QString>

#include <cstddef>
#include <functional>

// The caret and the anchor of the selection over the rows shown, and the
// rules for moving them by words and rows. Both are kept by stored row, so
// they stay on their rows as new rows arrive above them. Main thread only.
class TMemoSelection {
public:
    // A place in the list by stored row, which does not change as rows are
    // added above it.
    struct TMark {
        std::ptrdiff_t Stored = -1;
        int Column = 0;
        bool operator==(const TMark &) const = default;
    };

    explicit TMemoSelection(const TShownRows &rows) : rows_(rows) {}

    TMark Caret() const { return caret_; }
    TMark Anchor() const { return anchor_; }
    TMemoPosition CaretPosition() const { return PositionOf(caret_); }
    TMemoPosition AnchorPosition() const { return PositionOf(anchor_); }
    bool HasSelection() const { return caret_ != anchor_; }

    // Selects from anchor to caret, each moved onto the nearest place there is.
    void Select(TMemoPosition anchor, TMemoPosition caret);
    // Moves the caret; the anchor follows unless keepAnchor.
    void MoveCaret(TMemoPosition to, bool keepAnchor);
    void SelectAll();
    bool AllSelected() const;
    // Selects the word, the run of spaces or of other characters at
    // position; on an empty row only moves the caret there.
    void SelectWordAt(TMemoPosition position);
    // Selects the row at position, from its start to its end.
    void SelectRowAt(TMemoPosition position);
    // Where Ctrl+Right (direction > 0) or Ctrl+Left moves a caret at from.
    TMemoPosition WordStart(TMemoPosition from, int direction) const;

    // The selected rows joined by line breaks, as they were inserted.
    QString SelectedText() const { return HasSelection() ? TextBetween(anchor_, caret_) : QString(); }
    // The text between two marks, in either order, empty if either row has gone.
    QString TextBetween(const TMark &anchor, const TMark &caret) const;
    // Its length in UTF-16 units, line breaks included, without making it.
    std::size_t LengthBetween(const TMark &anchor, const TMark &caret) const;

    // One row's part of the text between two marks: the columns [From, To)
    // of the row stored at Stored; Last for the bottom row.
    struct TRowPart {
        std::size_t Stored;
        TRowStore::TRowBytes Bytes;
        std::size_t From;
        std::size_t To;
        bool Last;
    };
    // Calls part for each row between two marks, top first; false, and no
    // call, if either row has gone.
    bool ForEachPartBetween(const TMark &anchor,
                            const TMark &caret,
                            const std::function<void(const TRowPart &)> &part) const;

    // The nearest place there is to position.
    TMark MarkAt(TMemoPosition position) const;
    TMemoPosition PositionOf(const TMark &mark) const;

    // A row has come in at the top. A caret at the very start, with nothing
    // selected, stays at the start of the newest row; any other caret stays
    // on its row.
    void TopRowArrived();
    // The rows shown have changed: caret and anchor move onto the nearest
    // rows still shown.
    void KeepToShownRows();
    // Every row has gone: caret and anchor go back to the start.
    void RowsCleared() { caret_ = anchor_ = TMark{}; }

private:
    int Count() const;
    QString RowText(int row) const;

    const TShownRows &rows_;
    TMark caret_;
    TMark anchor_;
};
