/*
 * Keeps the stored numbers of a filter's rows in two sorted runs and answers lookups by binary
 * search over them. A shown row counts through the arrivals backwards, then through the scan's
 * rows forwards, so the runs read as one descending list. The runs are made at the first add, and
 * Reset gives them away if a reader still holds them.
 */
#include <vintrel_list/MatchingRows.h>

#include "Kept.h"
#include "RowIndex.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <utility>

namespace {

// How many entries at the front of the run satisfy before(entry); those
// that do must all come first.
template <typename TUnwrap, typename TBefore>
std::size_t LeadingCount(const TRowIndex &run, TUnwrap unwrap, TBefore before)
{
    // Entries before low satisfy the test and those from high on fail it, until the two meet; an
    // empty run gives 0. For 3, 5, 8, 9 and "at most 6", 8 fails, 5 passes, and the answer is 2.
    std::size_t low = 0;
    std::size_t high = run.Count();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (before(unwrap(run[middle]))) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

}  // namespace

struct TMatchingRows::TRuns {
    TRowIndex Arrived;
    TRowIndex Scanned;
};

TMatchingRows::TMatchingRows() = default;

TMatchingRows::~TMatchingRows() = default;

// Leaves the source empty but with its keepers_, which Reset needs: it moves the contents out,
// then hands them to the readers still listed here.
TMatchingRows::TMatchingRows(TMatchingRows &&other) noexcept
    : runs_(std::move(other.runs_)), top_(std::exchange(other.top_, 0)), floor_(std::exchange(other.floor_, 0))
{
}

const TMatchingRows::TRuns &TMatchingRows::Runs() const
{
    // One shared empty pair answers for an object without runs, so that reading never allocates.
    static const TRuns kNone;
    return runs_ != nullptr ? *runs_ : kNone;
}

TMatchingRows::TRuns &TMatchingRows::OwnRuns()
{
    if (runs_ == nullptr) {
        runs_ = std::make_unique<TRuns>();
    }
    return *runs_;
}

std::shared_ptr<const TMatchingRows::TKept> TMatchingRows::Keep() const
{
    if (keepers_ == nullptr) {
        keepers_ = std::make_unique<TKeepers<TMatchingRows>>();
    }
    // The reader sees this object itself, by address, later additions included, until Reset hands
    // the contents over.
    return keepers_->Keep(*this);
}

std::size_t TMatchingRows::Count() const
{
    return Runs().Arrived.Count() + Runs().Scanned.Count();
}

std::size_t TMatchingRows::ArrivedCount() const
{
    return Runs().Arrived.Count();
}

std::size_t TMatchingRows::MemoryBytes() const
{
    return (keepers_ != nullptr ? keepers_->MemoryBytes() : 0) + Runs().Arrived.MemoryBytes() +
           Runs().Scanned.MemoryBytes();
}

void TMatchingRows::Reset(std::size_t top, std::size_t first)
{
    if (keepers_ != nullptr && keepers_->Wanted()) {
        // The move takes runs_ along and leaves it null, so the clearing below is skipped and the
        // next add makes new runs. Clearing first would empty what the reader holds.
        keepers_->HandOver(std::make_shared<const TMatchingRows>(std::move(*this)));
    }
    if (runs_ != nullptr) {
        runs_->Arrived.Clear();
        runs_->Scanned.Clear();
    }
    top_ = top;
    floor_ = first;
}

void TMatchingRows::AddArrived(std::size_t stored)
{
    TRowIndex &arrived = OwnRuns().Arrived;
    // The strict order is what the binary searches rest on; a number out of turn would make them
    // miss rows.
    assert(stored >= top_ && stored >= floor_ && (arrived.Count() == 0 || stored > Unwrap(arrived.Back())));
    arrived.Append(static_cast<std::uint32_t>(stored));
}

void TMatchingRows::AddScanned(std::size_t stored)
{
    TRowIndex &scanned = OwnRuns().Scanned;
    assert(stored < top_ && stored >= floor_ && (scanned.Count() == 0 || stored < Unwrap(scanned.Back())));
    scanned.Append(static_cast<std::uint32_t>(stored));
}

std::size_t TMatchingRows::StoredOf(std::size_t row) const
{
    const TRuns &runs = Runs();
    const std::size_t arrived = runs.Arrived.Count();
    // With arrivals 10, 12 and scanned 8, 5, rows 0 to 3 are 12, 10, 8, 5. The row must be below
    // Count().
    return Unwrap(row < arrived ? runs.Arrived[arrived - 1 - row] : runs.Scanned[row - arrived]);
}

std::size_t TMatchingRows::RowAtOrBelow(std::size_t stored) const
{
    // Shown rows go down in stored number from the top: the arrivals from
    // their last, then the scan's rows from their first.
    const TRuns &runs = Runs();
    const auto unwrap = [this](std::uint32_t kept) { return Unwrap(kept); };
    const std::size_t arrivedAtOrBelow =
        LeadingCount(runs.Arrived, unwrap, [stored](std::size_t s) { return s <= stored; });
    // With those same rows, 11 has one arrival at or below it and gives row 1, which is 10; 9 has
    // none and gives row 2, which is 8; 4 gives 4, the count.
    if (arrivedAtOrBelow > 0) {
        return runs.Arrived.Count() - arrivedAtOrBelow;
    }
    return runs.Arrived.Count() + LeadingCount(runs.Scanned, unwrap, [stored](std::size_t s) { return s > stored; });
}

bool TMatchingRows::Contains(std::size_t stored) const
{
    const std::size_t row = RowAtOrBelow(stored);
    // RowAtOrBelow may give Count(), which StoredOf must not be asked for.
    return row < Count() && StoredOf(row) == stored;
}

void TMatchingRows::Clear()
{
    Reset(0);
}

void TMatchingRows::DropBelow(std::size_t first)
{
    if (runs_ != nullptr) {
        // The oldest rows are at the start of the arrivals, ascending, and
        // at the end of the scan's, descending.
        const auto unwrap = [this](std::uint32_t kept) { return Unwrap(kept); };
        TRowIndex &arrived = runs_->Arrived;
        arrived.DropFront(LeadingCount(arrived, unwrap, [first](std::size_t s) { return s < first; }));
        TRowIndex &scanned = runs_->Scanned;
        // The leading count is of rows to keep, so the rest goes: with 8, 5 and first 6, one stays
        // and 5 is dropped.
        scanned.DropBack(scanned.Count() -
                         LeadingCount(scanned, unwrap, [first](std::size_t s) { return s >= first; }));
    }
    floor_ = std::max(floor_, first);
}
