#pragma once

#include <string>
#include <vector>

namespace bench {

// One column of a printed table: its width, and whether its cells are
// aligned left (text) or right (figures). The last column has width 0.
struct Column {
    int width = 0;
    bool left = false;
};

// One line of the table, cells separated by a blank.
void PrintColumns(const std::vector<Column> &columns, const std::vector<std::string> &cells);

}  // namespace bench
