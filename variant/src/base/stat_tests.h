#pragma once
// Statistical tests: the point probability of a 2x2 contingency table under
// fixed margins (the term a Fisher exact test sums), through Loader's
// saddle-point binomial density so that it stays accurate for counts in the
// millions; and the rank-sum (Mann-Whitney) z statistic of two samples given as
// tie groups, exact for small samples and by the normal approximation otherwise.

#include <cstdint>
#include <utility>
#include <vector>

namespace talvoren {

struct CountTable2x2 {
    int32_t count11 = 0, count12 = 0;  // first row
    int32_t count21 = 0, count22 = 0;  // second row

    // Probability of the table given its row and column sums (1 when a row or a
    // column is empty), or its natural logarithm.
    double hypergeometric(bool give_log) const;
};

// Binomial density of x successes in n trials of probability p (q = 1 - p),
// or its natural logarithm; never forms factorials or powers directly.
double binomial_density(double x, double n, double p, double q, bool give_log);
inline double binomial_density(double x, double n, double p, bool give_log) {
    return binomial_density(x, n, p, 1 - p, give_log);
}

// ln(n!) - (n + 0.5) ln(n) + n - ln(sqrt(2 pi)), for n >= 0.
double stirling_error(double n);

// The rank-sum test's settings; callers own one per use.
struct RankSumTest {
    // 0: two-sided; > 0 and < 0: one-sided (only the continuity correction differs).
    int32_t direction = 0;
};

// Counts (x, y) of the first and the second sample at each distinct value, in
// ascending order of the value.
using TieGroups = std::vector<std::pair<int32_t, int32_t>>;

// z statistic of the first sample's rank sum; m and n are the sample sizes.
// NaN when a sample is empty, 0 when every observation is tied. Both samples of
// at most 9: from the exact distribution (the direction plays no part there);
// otherwise the normal approximation with tie and continuity corrections.
double rank_sum_z(const RankSumTest& test, int m, int n, const TieGroups& groups);

}  // namespace talvoren
