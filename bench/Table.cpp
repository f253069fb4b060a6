/*
 * Prints one table line, padding cells to their column's width without cutting longer ones; cells
 * without a column are dropped.
 */
#include "Table.h"

#include <cstdio>

namespace bench {

void PrintColumns(const std::vector<Column> &columns, const std::vector<std::string> &cells)
{
    for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i) {
        std::printf(columns[i].left ? "%s%-*s" : "%s%*s", i ? " " : "", columns[i].width, cells[i].c_str());
    }
    std::printf("\n");
}

}  // namespace bench
