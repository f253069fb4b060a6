#pragma once

#include "PatternWorker.h"

#include <vintrel_find/RowMatcher.h>

#include <vintrel_list/RowStore.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

// Which rows a pinned pattern matches, found on a pattern thread of its
// own: the window asks for the rows it draws, each handed over as a copy,
// and paints them untinted until the answer has come. Answers of the rows
// before a clear, or of the pattern before it was pinned again, are
// dropped by their generation. Main thread only.
class TPinnedPatternRows {
public:
    // ready is called on the pattern's thread when answers wait: it must
    // only pass the word on to the window's thread.
    TPinnedPatternRows(const TRowStore &store, std::function<void()> ready);

    // Starts over for what: every answer known or asked for is forgotten.
    void Begin(const TFindText &what, bool details);
    // Asks nothing more; the thread waits for the next Begin.
    void End();
    // Whether the row matches, once known; if not, it is asked for.
    std::optional<bool> Matches(std::size_t stored);
    // Takes the thread's answers in; whether any was new.
    bool TakeAnswers();

private:
    const TRowStore &store_;
    TPatternWorker worker_;
    TFindText what_;
    bool details_ = false;
    bool active_ = false;
    std::uint64_t generation_ = 0;
    std::unordered_set<std::size_t> requested_;
    std::unordered_map<std::size_t, bool> known_;
    // The rows of known_, oldest first, so that the oldest go first.
    std::deque<std::size_t> knownOrder_;
};
