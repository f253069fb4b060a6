#pragma once

#include "RowIndex.h"

#include <cstddef>

// The rows a filter shows, shown row 0 the newest. A scan goes through the
// rows from the newest down while new rows keep arriving above where it
// started, so the rows are kept as two runs that only ever grow at their
// ends: those the scan found, stored numbers descending, and those that
// arrived since and match, ascending. Main thread only.
class TMatchingRows {
public:
    // Starts over, empty: rows stored from `top` on count as arrivals.
    void Reset(std::size_t top);
    std::size_t Top() const { return top_; }
    // stored >= Top(), each higher than the last.
    void AddArrived(std::size_t stored);
    // stored < Top(), each lower than the last.
    void AddScanned(std::size_t stored);
    // Both together.
    std::size_t Count() const { return arrived_.Count() + scanned_.Count(); }
    // Those added at the top since Reset.
    std::size_t ArrivedCount() const { return arrived_.Count(); }
    // The stored number of shown row `row`, counted from the top.
    std::size_t StoredOf(std::size_t row) const;
    // The first row from the top whose stored number is at most `stored`
    // (that row itself, or the nearest older one shown); Count() if none.
    std::size_t RowAtOrBelow(std::size_t stored) const;
    bool Contains(std::size_t stored) const;
    // Empty, and Top() 0.
    void Clear();
    std::size_t MemoryBytes() const { return arrived_.MemoryBytes() + scanned_.MemoryBytes(); }

private:
    TRowIndex arrived_;
    TRowIndex scanned_;
    std::size_t top_ = 0;
};
