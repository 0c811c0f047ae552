// The summary of what a benchmark measured: one percentile of a sample, or
// the median and 99th percentile of times together. Header only, the
// standard library alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace zelvitor::bench {

// The element at rank q·n of the sample sorted (q from 0 to 1; the median is
// q = 0.5, the upper middle one of an even sample); 0 for an empty sample.
inline double percentile(std::vector<double> sample, double q)
{
    if (sample.empty())
        return 0;
    std::sort(sample.begin(), sample.end());
    return sample[std::min(sample.size() - 1, std::size_t(double(sample.size()) * q))];
}

inline double median(std::vector<double> sample)
{
    return percentile(std::move(sample), 0.5);
}

// Times in milliseconds, summarised.
struct Latency {
    double median = 0;
    double p99 = 0;
};

inline Latency summarise(const std::vector<double>& ms)
{
    return {percentile(ms, 0.5), percentile(ms, 0.99)};
}

} // namespace zelvitor::bench
