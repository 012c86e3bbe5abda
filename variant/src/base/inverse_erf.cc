// The inverse error function and its complement by Chebyshev expansions: one
// series in x^2 for |x| <= 0.8, and in the tails series in w = sqrt(-ln(1 - x^2))
// (for the complement w = sqrt(-ln(x (2 - x))), which keeps the tail
// probability's precision), mapped onto [-1, 1] by (alpha, beta) pairs.

#include <array>
#include <cmath>
#include <limits>

#include "base/special_function_series.h"
#include "base/special_functions.h"

namespace talvoren {
namespace {

constexpr double kCentralLimit = 0.8;     // |x| (or |1 - x|) up to here: series 0
constexpr double kCentralScale = 3.125;   // 2 / 0.8^2: maps x^2 onto [-1, 1]
constexpr double kFirstTailLimit = 0.9975;
constexpr double kFirstTailProbability = 0.0025;   // tail probability 1 - |x| of that limit
constexpr double kSecondTailProbability = 5e-16;   // below this: the extreme-tail series
constexpr double kNegligible = 5.551115123125783e-17;  // 2^-54

struct TailMap {
    double alpha, beta;
};
constexpr TailMap kFirstTail{-1.5488130423732616, 2.565490123147816};
constexpr TailMap kSecondTail{-0.5594576313298323, 2.2879157162633574};
constexpr TailMap kExtremeTail{-9.199992358830151, 2.7949908201245997};

// First and last index (inclusive) of each series in series::kInverseErf.
struct Range {
    int first, last;
};

// Each series is cut after its first coefficient below 2^-54 in magnitude, the
// terms beyond it being lost in rounding.
std::array<Range, 4> cut_series() {
    std::array<Range, 4> ranges{};
    int start = 0;
    for (int k = 0; k < 4; ++k) {
        Range r{start, start + series::kInverseErfSeriesTerms[k] - 1};
        for (int i = r.first; i <= r.last; ++i) {
            if (std::fabs(series::kInverseErf[i]) < kNegligible) {
                r.last = i;
                break;
            }
        }
        ranges[k] = r;
        start += series::kInverseErfSeriesTerms[k];
    }
    return ranges;
}

const std::array<Range, 4>& series_ranges() {
    static const std::array<Range, 4> ranges = cut_series();
    return ranges;
}

// Cuts the series before main, while the process has one thread.
[[maybe_unused]] const double warm_up = erfcinv(0.5);

}  // namespace

double erf_series(int k, double t) {
    if (k < 0 || k > 3) return std::numeric_limits<double>::quiet_NaN();
    const Range r = series_ranges()[k];
    const double* c = series::kInverseErf;
    // Clenshaw's recurrence; the first coefficient counts in full.
    double b1 = 0, b2 = 0;  // b_(i+1), b_(i+2)
    for (int i = r.last; i > r.first; --i) {
        const double b = 2 * t * b1 - b2 + c[i];
        b2 = b1;
        b1 = b;
    }
    return t * b1 - b2 + c[r.first];
}

double erfinv(double x) {
    const double a = std::fabs(x);
    if (a >= 1 || x == 0) return 0;
    if (a <= kCentralLimit) return x * erf_series(0, kCentralScale * a * a - 1);
    const double w = std::sqrt(-std::log((1 + a) * (1 - a)));
    const TailMap& m = a <= kFirstTailLimit ? kFirstTail : kSecondTail;
    const double s = erf_series(a <= kFirstTailLimit ? 1 : 2, m.alpha * w + m.beta);
    return std::copysign(std::fabs(w * s), x);
}

double erfcinv(double x) {
    if (!(x >= 0 && x <= 2)) return std::numeric_limits<double>::quiet_NaN();
    if (x == 1) return 0;
    if (x == 0) return std::numeric_limits<double>::infinity();
    if (x == 2) return -std::numeric_limits<double>::infinity();
    const double b = 1 - x;
    if (std::fabs(b) <= kCentralLimit) return b * erf_series(0, kCentralScale * b * b - 1);
    const double w = std::sqrt(-std::log(x * (2 - x)));
    const double tail = std::fmin(x, 2 - x);
    double s;
    if (tail >= kFirstTailProbability)
        s = erf_series(1, kFirstTail.alpha * w + kFirstTail.beta);
    else if (tail >= kSecondTailProbability)
        s = erf_series(2, kSecondTail.alpha * w + kSecondTail.beta);
    else
        s = erf_series(3, kExtremeTail.beta + kExtremeTail.alpha / std::sqrt(w));
    return std::copysign(std::fabs(w * s), b);
}

}  // namespace talvoren
