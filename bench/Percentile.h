#pragma once

#include <vector>

namespace bench {

// The nearest-rank percentile of `values`, p from 0 to 1: the smallest value
// that at least that share of them does not exceed. 0 when there are none.
double Percentile(std::vector<double> values, double p);

}  // namespace bench
