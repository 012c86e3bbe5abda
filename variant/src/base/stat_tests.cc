/*
 * Computes the point probability of a 2x2 table and the rank-sum z statistic. hypergeometric
 * divides a product of two binomial densities by a third, and binomial_density builds each
 * logarithm from stirling_error and deviance rather than from factorials. rank_sum_z first checks
 * that the tie groups add up to the sample sizes. It then either enumerates every arrangement of
 * the first sample (exact_z) or uses the tie-corrected normal approximation (approximate_z). Both
 * work on doubled mid-ranks, so tied ranks stay integers.
 */
#include "base/stat_tests.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <math.h>  // lgamma_r

#include "base/special_function_series.h"
#include "base/special_functions.h"

namespace talvoren {
namespace {

constexpr double kLn2Pi = 1.8378770664093456;
constexpr double kLnSqrt2Pi = 0.9189385332046728;
constexpr int kExactLimit = 9;  // both samples at most this: exact distribution

// Loader's deviance term a ln(a/b) + b - a, by a series when a and b are close.
double deviance(double a, double b) {
    // When a and b are within about 10% of each other, the direct formula would subtract nearly
    // equal terms. Instead the code sums (a - b) v plus 2a v^(2j+1)/(2j+1) for j = 1, 2, ... until
    // a term no longer changes the sum. If 999 terms do not settle, it falls through to the direct
    // formula.
    if (std::fabs(a - b) < 0.1 * (a + b)) {
        const double v = (a - b) / (a + b);
        double s = (a - b) * v;
        if (std::fabs(s) < DBL_MIN) return s;
        double e = 2 * a * v;
        const double v2 = v * v;
        for (int j = 1; j < 1000; ++j) {
            e *= v2;
            const double next = s + e / (2 * j + 1);
            if (next == s) return next;
            s = next;
        }
    }
    return a * std::log(a / b) + b - a;
}

// Doubled mid-rank of the observations of a group of t that follows c observations.
int64_t doubled_rank(int64_t c, int64_t t) { return 2 * c + t + 1; }

// W = 2U of the first sample: its doubled rank sum minus m (m + 1).
int64_t doubled_u(int m, const TieGroups& groups) {
    int64_t w = -static_cast<int64_t>(m) * (m + 1), c = 0;
    for (const auto& g : groups) {
        const int64_t t = static_cast<int64_t>(g.first) + g.second;
        w += g.first * doubled_rank(c, t);
        c += t;
    }
    return w;
}

double exact_z(int m, int n, const TieGroups& groups) {
    const int total = m + n;
    std::vector<int64_t> rank;  // doubled mid-rank of every position
    rank.reserve(total);
    int64_t c = 0;
    for (const auto& g : groups) {
        const int64_t t = static_cast<int64_t>(g.first) + g.second;
        for (int64_t i = 0; i < t; ++i) rank.push_back(doubled_rank(c, t));
        c += t;
    }
    const int64_t observed = doubled_u(m, groups);
    // Every arrangement of the first sample's m marks (0) among the positions.
    std::vector<int> marks(total, 1);
    // Starting from the sorted order, zeros first, lets next_permutation visit each of the C(m+n,
    // m) distinct arrangements once; at 9 and 9 that is 48620.
    std::fill(marks.begin(), marks.begin() + m, 0);
    std::vector<int64_t> histogram(2 * static_cast<int64_t>(m) * n + 1, 0);
    int64_t arrangements = 0;
    do {
        int64_t w = -static_cast<int64_t>(m) * (m + 1);
        for (int i = 0; i < total; ++i)
            if (marks[i] == 0) w += rank[i];
        ++histogram[w];
        ++arrangements;
    } while (std::next_permutation(marks.begin(), marks.end()));
    int64_t below = 0;
    for (int64_t w = 0; w < observed; ++w) below += histogram[w];
    // Example: m = n = 1 without ties gives doubled ranks 2 and 4, so W is 0 or 2, once each. With
    // observed 0, p = (0 + 1) / 2 = 0.5 and z = -sqrt(2) erfcinv(0.5), about -0.674, the normal
    // quantile of 0.25.
    const double p = static_cast<double>(2 * below + histogram[observed]) / arrangements;
    // Twice the mid-p lower tail; -sqrt(2) erfcinv(p) is the normal quantile of p/2.
    return -std::sqrt(2.0) * erfcinv(p);
}

double approximate_z(const RankSumTest& test, int m, int n, const TieGroups& groups) {
    int64_t ties = 0;
    for (const auto& g : groups) {
        const int64_t t = static_cast<int64_t>(g.first) + g.second;
        ties += t * (t * t - 1);
    }
    const int64_t total = static_cast<int64_t>(m) + n;
    const int64_t all_tied = total * (total * total - 1);
    // When every observation falls in one group, the tie correction makes the variance zero, so 0
    // is returned instead of dividing by it.
    if (ties == all_tied) return 0;
    const double mn = static_cast<double>(m) * n;
    // This is the variance of W = 2U: four times U's mn (N + 1) / 12, times the tie correction.
    // Example: m = n = 10 without ties gives 700, a standard deviation of about 26.5.
    const double variance =
        mn * (total + 1) * (1 - static_cast<double>(ties) / static_cast<double>(all_tied)) / 3;
    // W - mn is twice U minus its mean; the continuity correction of U's 0.5 is 1 here.
    double h = static_cast<double>(doubled_u(m, groups)) - mn;
    // Two-sided, h moves one unit toward zero, and not at all at 0. One-sided, h moves one unit
    // down for a positive direction and up for a negative one, whatever the sign of h.
    if (test.direction == 0)
        h -= (h > 0) - (h < 0);
    else
        h += test.direction > 0 ? -1 : 1;
    return h / std::sqrt(variance);
}

}  // namespace

double stirling_error(double n) {
    if (n <= 15) {
        const double twice = n + n;
        // Half-integers up to 15 read the table at index 2n (0 to 30). Other values up to 15 use
        // the definition through lgamma_r, which returns the sign separately.
        if (twice == std::floor(twice)) return series::kStirlingErrorHalves[static_cast<int>(twice)];
        int sign;
        return lgamma_r(n + 1, &sign) - (n + 0.5) * std::log(n) + n - kLnSqrt2Pi;
    }
    constexpr double S0 = 1.0 / 12, S1 = 1.0 / 360, S2 = 1.0 / 1260, S3 = 1.0 / 1680, S4 = 1.0 / 1188;
    const double nn = n * n;
    if (n > 500) return (S0 - S1 / nn) / n;
    if (n > 80) return (S0 - (S1 - S2 / nn) / nn) / n;
    if (n > 35) return (S0 - (S1 - (S2 - S3 / nn) / nn) / nn) / n;
    return (S0 - (S1 - (S2 - (S3 - S4 / nn) / nn) / nn) / nn) / n;
}

double binomial_density(double x, double n, double p, double q, bool give_log) {
    double lc;
    if (x == 0) {
        // No trials: certain; the deviance of 0 against 0 would be 0 * ln(0/0).
        if (n == 0) lc = 0;
        else lc = p < 0.1 ? -deviance(n, n * q) - n * p : n * std::log(q);
    } else if (x == n) {
        lc = q < 0.1 ? -deviance(n, n * p) - n * q : n * std::log(p);
    } else {
        // Loader's form: ln(C(n,x) p^x q^(n-x)) is the Stirling errors of n, x and n - x, minus
        // both deviances, minus half ln(2 pi x (n - x) / n). log1p(-x / n) supplies the ln((n -
        // x)/n) part.
        lc = stirling_error(n) - stirling_error(x) - stirling_error(n - x) - deviance(x, n * p) -
             deviance(n - x, n * q) - 0.5 * (kLn2Pi + std::log(x) + std::log1p(-x / n));
    }
    return give_log ? lc : std::exp(lc);
}

double CountTable2x2::hypergeometric(bool give_log) const {
    const int64_t r1 = static_cast<int64_t>(count11) + count12;
    const int64_t r2 = static_cast<int64_t>(count21) + count22;
    const int64_t c1 = static_cast<int64_t>(count11) + count21;
    const int64_t c2 = static_cast<int64_t>(count12) + count22;
    if (r1 == 0 || c1 == 0 || r2 == 0 || c2 == 0) return give_log ? 0 : 1;
    const double total = static_cast<double>(r1 + r2);
    // The success rate cancels in b(count11; r1) b(count21; r2) / b(c1; N), which leaves the
    // hypergeometric probability whatever p is. Example: [[1, 0], [0, 1]] gives 0.5 * 0.5 / 0.5 =
    // 0.5.
    const double p = c1 / total, q = 1 - p;
    if (give_log)
        return binomial_density(count11, r1, p, q, true) + binomial_density(count21, r2, p, q, true) -
               binomial_density(c1, total, p, q, true);
    return binomial_density(count11, r1, p, q, false) * binomial_density(count21, r2, p, q, false) /
           binomial_density(c1, total, p, q, false);
}

double rank_sum_z(const RankSumTest& test, int m, int n, const TieGroups& groups) {
    if (m <= 0 || n <= 0) return std::numeric_limits<double>::quiet_NaN();
    int64_t first = 0, second = 0;
    for (const auto& g : groups) {
        first += g.first;
        second += g.second;
    }
    if (first != m || second != n) return std::numeric_limits<double>::quiet_NaN();  // not these samples
    if (m <= kExactLimit && n <= kExactLimit) return exact_z(m, n, groups);
    return approximate_z(test, m, n, groups);
}

}  // namespace talvoren
