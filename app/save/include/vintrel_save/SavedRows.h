#pragma once

#include <vintrel_list/MatchingRows.h>
#include <vintrel_list/RowStore.h>

#include <cstddef>
#include <memory>

class TShownRows;

// The rows a list shows at one moment, oldest first: every row, or the rows
// its filter shows. They stay readable through a clear of the list and a
// filter that starts over, without a copy: the list hands what it would free
// over to this. Main thread only.
class TSavedRows {
public:
    explicit TSavedRows(const TShownRows &shown);

    std::size_t Count() const { return count_; }
    // The stored number of row i, counted from the oldest.
    std::size_t StoredOf(std::size_t i) const;
    const TRowStore &Store() const { return store_->Get(); }
    // Whether the list or the filter has let go of the rows since: what
    // they take is then held for this alone.
    bool HandedOver() const;

private:
    std::shared_ptr<const TRowStore::TKept> store_;
    // Null while every row is shown.
    std::shared_ptr<const TMatchingRows::TKept> filter_;
    std::size_t count_ = 0;
    // The oldest row kept then; while a save keeps the rows, none goes.
    std::size_t first_ = 0;
    // How many of the filter's rows had come in at the top then.
    std::size_t arrived_ = 0;
};
