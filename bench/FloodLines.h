#pragma once

// The lines one connection of a flood sends, in order, of either kind: the
// numbered lines every flood has sent, of kLineLength bytes, or realistic
// splits, whose rows cost what a night-long run's cost.

#include "LoadClient.h"
#include "SplitCorpus.h"

#include <cstdint>
#include <string>

namespace bench {

class FloodLines {
public:
    FloodLines(LineKind kind, unsigned connection);
    // Appends the connection's next line, LF included.
    void AppendNext(std::string &out);

private:
    LineKind kind_;
    LineSource numbered_;
    SplitCorpus splits_;
    std::uint64_t next_ = 0;
};

}  // namespace bench
