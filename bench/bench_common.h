#pragma once
// Small helpers shared by the benchmarks: percentiles and a steady clock in ms.

#include <algorithm>
#include <chrono>
#include <vector>

namespace ravelin::bench {

inline double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

} // namespace ravelin::bench
