#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

template <typename T>
class TKeepers;

// The rows a filter shows, shown row 0 the newest. A scan goes through the
// rows from the newest down while new rows keep arriving above where it
// started, so the rows are kept as two runs that only ever grow at their
// ends: those the scan found, stored numbers descending, and those that
// arrived since and match, ascending. Main thread only.
class TMatchingRows {
public:
    TMatchingRows();
    ~TMatchingRows();
    TMatchingRows(const TMatchingRows &) = delete;
    TMatchingRows &operator=(const TMatchingRows &) = delete;
    // Takes the rows of other, which is left empty; not its keepers.
    TMatchingRows(TMatchingRows &&other) noexcept;
    TMatchingRows &operator=(TMatchingRows &&) = delete;

    // Starts over, empty: rows stored from `top` on count as arrivals, and
    // none is stored before `first`, the oldest row kept. The rows held
    // until then go to the readers that keep them, if any.
    void Reset(std::size_t top, std::size_t first = 0);
    std::size_t Top() const { return top_; }
    // stored >= Top(), each higher than the last.
    void AddArrived(std::size_t stored);
    // stored < Top(), each lower than the last.
    void AddScanned(std::size_t stored);
    // Both together.
    std::size_t Count() const;
    // Those added at the top since Reset.
    std::size_t ArrivedCount() const;
    // The stored number of shown row `row`, counted from the top.
    std::size_t StoredOf(std::size_t row) const;
    // The first row from the top whose stored number is at most `stored`
    // (that row itself, or the nearest older one shown); Count() if none.
    std::size_t RowAtOrBelow(std::size_t stored) const;
    bool Contains(std::size_t stored) const;
    // Empty, and Top() 0.
    void Clear();
    // The rows stored before first have gone: they go from here too.
    void DropBelow(std::size_t first);
    // Those handed over to readers that keep them included.
    std::size_t MemoryBytes() const;

    // The rows there are now, readable through the handle for as long as
    // it lives, through a reset too; rows added later are not its concern.
    class TKept {
    public:
        // The rows themselves, or those handed over when the set started over.
        virtual const TMatchingRows &Get() const = 0;
        virtual bool HandedOver() const = 0;

    protected:
        ~TKept() = default;
    };
    std::shared_ptr<const TKept> Keep() const;

private:
    // The two runs; none in a set whose rows another has taken, until it
    // starts over.
    struct TRuns;
    const TRuns &Runs() const;
    TRuns &OwnRuns();

    // A stored number kept in 32 bits: every row held is within 2^32 of the
    // oldest row kept, which a list that drops its oldest rows may number
    // past 2^32.
    std::size_t Unwrap(std::uint32_t kept) const
    {
        return floor_ + static_cast<std::uint32_t>(kept - static_cast<std::uint32_t>(floor_));
    }

    std::unique_ptr<TRuns> runs_;
    std::size_t top_ = 0;
    // No row held is stored before it.
    std::size_t floor_ = 0;
    // Taking a hold reads nothing of the rows, so a const set gives one.
    // Made with the first hold.
    mutable std::unique_ptr<TKeepers<TMatchingRows>> keepers_;
};
