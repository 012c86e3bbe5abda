#pragma once
// Bounded one-dimensional optimisation by Brent's method: its settings record.

#include <cstdint>

namespace talvoren {

class BrentOptimizer {
public:
    BrentOptimizer(int32_t max_iterations, double relative_threshold, double absolute_threshold)
        : max_iterations(max_iterations),
          relative_threshold(relative_threshold),
          absolute_threshold(absolute_threshold) {}
    virtual ~BrentOptimizer() = default;

    int32_t max_iterations;     // after this many the best point so far is returned
    double relative_threshold;  // tolerance factor on the current point's magnitude
    double absolute_threshold;  // absolute tolerance
};

}  // namespace talvoren
