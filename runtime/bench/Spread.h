#pragma once

// The minimum, median and maximum over a benchmark's rounds, which the
// benchmarks print instead of a single figure that one slow round can move.

#include <algorithm>
#include <vector>

struct Spread
{
    double min;
    double median;
    double max;
};

// values is not empty.
inline Spread SpreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    const double median = values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return {values.front(), median, values.back()};
}
