#pragma once

#include "PatternWorker.h"

#include <vintrel_find/RowMatcher.h>

#include <vintrel_list/RowStore.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The window's side of a pattern search: it hands the pattern's thread
// copies of the rows, a bounded number of bytes at a time (those that
// arrived first, then the scan's from the newest down), takes the answers
// back, and keeps where the pattern matches in the rows asked for lately
// (the rows in sight, the match selected and its neighbours). Copies cost
// the window a memory copy of each row once, which is what lets the thread
// read them while the list appends and clears. Main thread only.
class TPatternRows {
public:
    using TRanges = TPatternAnswer::TRanges;

    // ready is called on the pattern's thread when answers wait: it must
    // only pass the word on to the window's thread.
    TPatternRows(const TRowStore &store, std::function<void()> ready);

    // A new search for what: the rows below top are the scan's, those from
    // top on arrive. Whatever the old search had handed over is dropped.
    void Begin(const TFindText &what, bool details, std::size_t top);
    // The rows were cleared: the same search starts over on the rows to come.
    void RowsCleared();
    void End();
    bool Active() const { return active_; }

    // Hands rows over while the bytes in flight allow.
    void Feed();
    // The answers of the search under way, oldest first; where rows match
    // is kept for Ranges.
    std::vector<TPatternAnswer> TakeAnswers();

    // Where the row matches, if known; else nullptr.
    const TRanges *Ranges(std::size_t stored) const;
    // Asks where the row matches, once, for Ranges; while too many rows
    // are asked already, the row is not, and RetryRefused tells when to ask
    // again.
    void Request(std::size_t stored);
    bool RangesPending() const { return !requested_.empty(); }
    // Whether rows were refused and there is room for them now; once.
    bool RetryRefused();

private:
    void Restart(std::size_t top);
    void Forget();

    const TRowStore &store_;
    TPatternWorker worker_;
    TFindText what_;
    bool details_ = false;
    bool active_ = false;
    std::uint64_t generation_ = 0;
    // Rows from arrivalsSent_ on, and below scanSent_, are still to go.
    std::size_t arrivalsSent_ = 0;
    std::size_t scanSent_ = 0;
    std::size_t jobsInFlight_ = 0;
    std::unordered_set<std::size_t> requested_;
    bool refused_ = false;
    std::unordered_map<std::size_t, TRanges> ranges_;
    // The rows of ranges_, oldest first, so that the oldest go first, and
    // how many stretches they hold.
    std::deque<std::size_t> rangesOrder_;
    std::size_t stretches_ = 0;
};
