/*
 * Sorts its own copy of the values and picks one by rank, without interpolating between
 * neighbours.
 */
#include "Percentile.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace bench {

double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    // Ranks count from 1. p = 0 gives rank 0, raised to 1 for the smallest value.
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace bench
