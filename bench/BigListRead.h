#pragma once

// A big list of sealed blocks read back on many threads at once, as a find
// or a filter over every row would: each block decompressed into the
// thread's own buffer, the blocks shared out one at a time.

#include "BlockCodecs.h"
#include "CaptureBlocks.h"

#include <cstddef>
#include <vector>

namespace bench {

struct ReadBack {
    unsigned threads = 0;
    double seconds = 0;  // wall time, the best of a few tries
};

// The blocks compressed with the codec numbered `codec` in AllCodecs(),
// copied until they hold at least `rows` rows, each copy a block of its own
// in memory; then read back on each count of threads in turn.
std::vector<ReadBack> ReadBackOnThreads(const std::vector<RowBlock> &blocks,
                                        std::size_t codec,
                                        std::size_t rows,
                                        const std::vector<unsigned> &threads);

}  // namespace bench
