#pragma once

#include <vintrel_list/RowStore.h>

#include <cstddef>

class TMemo;

// A place in a list by stored row, which stays as rows arrive above it, and
// a UTF-16 column in the row; Stored is -1 where there is none.
struct TStoredPlace {
    std::ptrdiff_t Stored = -1;
    int Column = 0;
    bool operator==(const TStoredPlace &) const = default;
};

// What a search sees of a list: every row to read, by stored number, which
// of them are shown, where the selection is, and a way to select what it
// found. Nothing of how the selection keeps its marks or of how the view
// lays rows out. Main thread only; lives no longer than the list.
class TListRows {
public:
    explicit TListRows(TMemo &memo);

    // Every row, shown or not, stored row 0 the oldest: its text and details.
    const TRowStore &Rows() const { return store_; }
    // Whether the row is among the rows the list shows.
    bool Shows(std::size_t stored) const;
    // Where the selection starts, and where the caret is; no row before the
    // caret was first placed.
    TStoredPlace Anchor() const;
    TStoredPlace Caret() const;
    // Selects columns [from, to) of a row that is shown, the caret at to,
    // and brings it into sight.
    void Select(std::size_t stored, int from, int to);
    // Selects columns [from, to) of the gutter of a row that is shown (its
    // time and connection), the row's text unselected, and brings it into
    // sight.
    void SelectInGutter(std::size_t stored, int from, int to);

private:
    TMemo &memo_;
    const TRowStore &store_;
};
