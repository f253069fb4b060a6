/*
 * Turns rows counted from the top, newest first, into stored numbers and back, through the filter
 * if one is set, else by arithmetic on the store's First() and Count().
 */
#include <vintrel_list/ShownRows.h>

int TShownRows::Count() const
{
    return static_cast<int>(filter_ != nullptr ? filter_->Count() : store_.Count() - store_.First());
}

std::size_t TShownRows::StoredOf(int row) const
{
    const auto fromTop = static_cast<std::size_t>(row);
    return filter_ != nullptr ? filter_->StoredOf(fromTop) : store_.Count() - 1 - fromTop;
}

int TShownRows::RowAtOrBelow(std::size_t stored) const
{
    if (filter_ != nullptr) {
        return static_cast<int>(filter_->RowAtOrBelow(stored));
    }
    const std::size_t count = store_.Count();
    if (stored < store_.First()) {
        return Count();
    }
    // With rows 100 to 149 stored, 120 gives 149 - 120 = 29.
    return stored >= count ? 0 : static_cast<int>(count - 1 - stored);
}

bool TShownRows::Shows(std::size_t stored) const
{
    return filter_ != nullptr ? filter_->Contains(stored) : stored >= store_.First() && stored < store_.Count();
}

std::size_t TShownRows::ArrivedAtTop() const
{
    // The store's Count() still includes dropped rows, so dropping the oldest does not lower it.
    return filter_ != nullptr ? filter_->ArrivedCount() : store_.Count();
}
