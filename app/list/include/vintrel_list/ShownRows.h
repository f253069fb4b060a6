#pragma once

#include <vintrel_list/MatchingRows.h>
#include <vintrel_list/RowStore.h>

#include <cstddef>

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

// The rows the list shows, counted from the top: every stored row kept,
// newest first, or while a filter is on only the rows it holds. Marks and layouts
// keep stored numbers; this is where they meet the rows on screen.
// Main thread only.
class TShownRows {
public:
    explicit TShownRows(const TRowStore &store) : store_(store) {}

    const TRowStore &Store() const { return store_; }
    // Only the rows of filter, or every row for nullptr.
    void SetFilter(const TMatchingRows *filter) { filter_ = filter; }
    const TMatchingRows *Filter() const { return filter_; }

    int Count() const;
    std::size_t StoredOf(int row) const;
    // The row showing stored, or else the nearest older row shown; Count()
    // if there is none.
    int RowAtOrBelow(std::size_t stored) const;
    bool Shows(std::size_t stored) const;
    // How many rows have come in at the top: it only grows, until the rows
    // or the filter start over.
    std::size_t ArrivedAtTop() const;

private:
    const TRowStore &store_;
    const TMatchingRows *filter_ = nullptr;
};
