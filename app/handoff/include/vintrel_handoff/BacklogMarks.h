#pragma once

#include <cstddef>

// The backlog at which producers are told to hold back, and the backlog below
// which they are told to go on. Entries or bytes, whichever is reached first.
struct TBacklogMarks {
    std::size_t highEntries = 0;  // 0: no marks
    std::size_t highBytes = 0;
    std::size_t lowEntries = 0;
    std::size_t lowBytes = 0;
};
