#pragma once

// Finding and filtering among the rows of a big list: how soon the first
// match at the far end is selected, how long the full count and a filter
// take, what the filter costs a row, and how long the main loop stalls while
// a find runs with a flood arriving; the same for a regular expression,
// what "Hide matching rows" keeps a row shown, and what six pinned
// highlights add to a paint.

#include "WindowBenchOptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct FindResult {
    std::uint64_t rows = 0;
    double firstAtFarEndSeconds = -1;
    double fullCountSeconds = -1;
    double filterSeconds = -1;
    // What a filter's index holds per matching row, beyond the two blocks
    // at its ends that are never full; and all it holds beyond four bytes a
    // matching row.
    double filterBytesPerMatch = -1;
    double filterFixedKiB = -1;
    // The longest main-loop stall with the flood alone, and with a find and
    // a filter over the big list running beside it.
    double floodAloneStallMs = -1;
    double findStallMs = -1;
    double filterStallMs = -1;
    // The longest stall while long needles that nearly match everywhere are
    // found among long rows.
    double longNeedleStallMs = -1;
    // The full count of the regular expression `ERROR|#3\b` over the big
    // list, and the longest stall while it runs beside the flood.
    double patternCountSeconds = -1;
    double patternStallMs = -1;
    // A pattern with a backreference among 2,000 rows of 16,383 'a': the
    // longest stall from typing it at once, and over 5 s with a flood of
    // 16 KB rows beside it, and how many stalls of over 50 ms there were.
    double backreferencePasteMs = -1;
    double backreferenceStallMs = -1;
    int backreferenceLongStalls = -1;
    // "Hide matching rows" for `row 1`: its index per row shown.
    double hideBytesPerShownRow = -1;
    // One paint of a full 1280x1024 view of the big list, without
    // highlights and with six pinned.
    double paintPlainMs = -1;
    double paintSixHighlightsMs = -1;
};

// Main thread, with the application and the main-thread queue made: a list
// of options.bigListRows rows, and options.clients pipelined clients for
// the flood.
FindResult MeasureFind(const WindowOptions &options, std::vector<std::string> &errors);

}  // namespace bench
