/*
 * Maps between shown rows and stored numbers over two sorted runs. Arrivals are appended ascending
 * and read backwards, scanned rows are appended descending and read forwards, so shown rows fall
 * in stored number throughout. Lookups by stored number are binary searches and depend on that
 * order.
 */
#include <vintrel_list/MatchingRows.h>

#include <cassert>
#include <cstdint>
#include <memory>
#include <utility>

namespace {

// How many entries at the front of the run satisfy before(entry); those
// that do must all come first.
template <typename TBefore>
std::size_t LeadingCount(const TRowIndex &run, TBefore before)
{
    std::size_t low = 0;
    std::size_t high = run.Count();
    // Entries before low satisfy the test and those from high on fail it; an empty run gives 0.
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (before(run[middle])) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

}  // namespace

TMatchingRows::TMatchingRows(TMatchingRows &&other) noexcept
    : arrived_(std::move(other.arrived_)), scanned_(std::move(other.scanned_)), top_(std::exchange(other.top_, 0))
{
    other.arrived_.Clear();
    other.scanned_.Clear();
}

void TMatchingRows::Reset(std::size_t top)
{
    if (keepers_.Wanted()) {
        // Moving hands the old rows over without copying them; the object is then set up afresh
        // below.
        keepers_.HandOver(std::make_shared<const TMatchingRows>(std::move(*this)));
    }
    arrived_.Clear();
    scanned_.Clear();
    top_ = top;
}

void TMatchingRows::AddArrived(std::size_t stored)
{
    assert(stored >= top_ && (arrived_.Count() == 0 || stored > arrived_.Back()));
    arrived_.Append(static_cast<std::uint32_t>(stored));
}

void TMatchingRows::AddScanned(std::size_t stored)
{
    assert(stored < top_ && (scanned_.Count() == 0 || stored < scanned_.Back()));
    scanned_.Append(static_cast<std::uint32_t>(stored));
}

std::size_t TMatchingRows::StoredOf(std::size_t row) const
{
    const std::size_t arrived = arrived_.Count();
    // With arrivals 10, 12 and scanned 7, 4, rows 0 to 3 are 12, 10, 7, 4.
    return row < arrived ? arrived_[arrived - 1 - row] : scanned_[row - arrived];
}

std::size_t TMatchingRows::RowAtOrBelow(std::size_t stored) const
{
    // Shown rows go down in stored number from the top: the arrivals from
    // their last, then the scan's rows from their first.
    const std::size_t arrivedAtOrBelow = LeadingCount(arrived_, [stored](std::size_t s) { return s <= stored; });
    // In that example, 11 has one arrival at or below it: row 2 - 1 = 1, stored 10.
    if (arrivedAtOrBelow > 0) {
        return arrived_.Count() - arrivedAtOrBelow;
    }
    // For 5, no arrival qualifies and one scanned row is above it: row 2 + 1 = 3, stored 4.
    return arrived_.Count() + LeadingCount(scanned_, [stored](std::size_t s) { return s > stored; });
}

bool TMatchingRows::Contains(std::size_t stored) const
{
    const std::size_t row = RowAtOrBelow(stored);
    return row < Count() && StoredOf(row) == stored;
}

void TMatchingRows::Clear()
{
    Reset(0);
}
