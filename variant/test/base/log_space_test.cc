/*
 * Tests log10-space arithmetic: table-based addition, factorial and integer logs from tables that
 * grow on demand, binomial terms, exact sums and normalization. Each double function has a float
 * twin that is run on the same cases with looser tolerances. Some expected values come from
 * log10_add_table_entry itself, so they pin down which entry a given difference uses.
 */
#include "base/log_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace talvoren {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A reference sum taken through linear space. For the tested range (a = -3.25, differences below
// 8.5) pow neither underflows nor overflows.
double exact_sum(double a, double b) { return std::log10(std::pow(10.0, a) + std::pow(10.0, b)); }

TEST(LogSpace, AddIsWithinHalfATableStepOfTheExactSum) {
    // The table's step is 1e-4 and the slope of log10(1 + 10^-d) at most 0.5.
    double worst = 0;
    // The step 0.000731 is not a multiple of the table step 1e-4, so the samples fall between
    // table entries. Differences go past the cut-off at 8, and both argument orders are checked.
    for (double d = 0; d < 8.5; d += 0.000731) {
        const double a = -3.25, b = a - d;
        worst = std::max(worst, std::fabs(log10_add(a, b) - exact_sum(a, b)));
        worst = std::max(worst, std::fabs(log10_add(b, a) - exact_sum(a, b)));
        worst = std::max(worst, static_cast<double>(std::fabs(log10_add_f(a, b) - exact_sum(a, b))));
    }
    // 2.5e-5 is half a table step (5e-5) times the slope bound 0.5.
    EXPECT_LE(worst, 2.5e-5);
    EXPECT_GT(worst, 1e-6);  // the approximation is in use, not an exact sum
}

// Minus infinity acts as the identity. At a difference of 8 or more the larger value comes back
// unchanged. Below that, the result equals the larger value plus a table entry: a difference of
// 7.9999 uses entry 79999 and a difference of 0 uses entry 0, which is log10(2).
TEST(LogSpace, AddEdges) {
    struct Case {
        double a, b, expected;
    };
    const Case cases[] = {
        {-kInf, 1.5, 1.5},
        {1.5, -kInf, 1.5},
        {-kInf, -kInf, -kInf},
        {0, -8, 0},  // the cut-off is inclusive
        {0, -7.9999, log10_add_table_entry(79999)},
        {0, 0, log10_add_table_entry(0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log10_add(c.a, c.b), c.expected) << c.a << " " << c.b;
        EXPECT_EQ(log10_add_f(static_cast<float>(c.a), static_cast<float>(c.b)), static_cast<float>(c.expected))
            << c.a << " " << c.b;
    }
    EXPECT_DOUBLE_EQ(log10_add_table_entry(0), std::log10(2.0));
    // NaN passes through. Three terms of -1 add to log10(3 × 0.1) = log10(0.3).
    EXPECT_TRUE(std::isnan(log10_add(std::nan(""), 0)));
    EXPECT_NEAR(log10_add3(-1, -1, -1), std::log10(0.3), 2.5e-5);
}

// log10(201!) − log10(200!) must equal log10(201), which links the table to the lgamma path. The
// float factorial builds up single-precision error, hence the 2e-3 tolerance. log10_int gives −inf
// for 0 and NaN for negative input.
TEST(LogSpace, FactorialFromTableAndBeyondAgree) {
    // Start-up size 201: 200 comes from the table, 201 from lgamma.
    const double from_table = log10_factorial(200), beyond = log10_factorial(201);
    EXPECT_NEAR(beyond - from_table, std::log10(201.0), 1e-10);
    EXPECT_NEAR(from_table, 374.89688864004025, 1e-10);  // log10(200!)
    EXPECT_NEAR(log10_factorial_f(200), 374.896889f, 2e-3f);  // summed in single precision
    EXPECT_EQ(log10_int(0), -kInf);
    EXPECT_DOUBLE_EQ(log10_int(1000), 3);
    EXPECT_TRUE(std::isnan(log10_int(-1)));
    EXPECT_TRUE(std::isnan(log10_factorial(-1)));
    EXPECT_EQ(log10_factorial(0), 0);
}

// Growing both tables to 300 leaves the entry for 250 unchanged and makes the new entries
// consistent with one another.
TEST(LogSpace, GrowingKeepsValues) {
    const double before = log10_factorial(250);
    ensure_log10_tables(300);
    ensure_log10_tables_f(300);
    EXPECT_NEAR(log10_factorial(250), before, 1e-9);
    EXPECT_NEAR(log10_factorial(299) - log10_factorial(298), std::log10(299.0), 1e-10);
    EXPECT_DOUBLE_EQ(log10_int(299), std::log10(299.0));
}

// The coefficient is NaN for k > n or k < 0, and C(n, 0) = 1 gives 0. Example: C(10,3)·0.3³·0.7⁷ =
// 120 × 0.027 × 0.0823543 ≈ 0.26683, and its log10 is −0.57377. A log10p of 1e-19 is accepted
// within rounding, while 1e-17 below gives NaN.
TEST(LogSpace, BinomialTerms) {
    EXPECT_TRUE(std::isnan(log10_binomial_coefficient(5, 6)));
    EXPECT_TRUE(std::isnan(log10_binomial_coefficient(5, -1)));
    EXPECT_EQ(log10_binomial_coefficient(5, 0), 0);
    EXPECT_NEAR(log10_binomial_coefficient(10, 3), std::log10(120.0), 1e-12);
    EXPECT_TRUE(std::isnan(log10_binomial_coefficient_f(5, 6)));

    struct Case {
        int n, k;
        double log10p, expected;
    };
    const Case cases[] = {
        {10, 3, std::log10(0.3), -0.5737687096935903},  // log10(C(10,3) 0.3^3 0.7^7)
        {4, 2, 0, -kInf},                                // (1 - p) term of p = 1
        {4, 4, 0, 0},                                    // certain: no (1 - p) term
        {4, 0, -kInf, 0},                                // p = 0, no successes: certain
        {4, 4, 1e-19, 0},                                // within rounding of p = 1
        {4, 2, 1e-19, std::log10(6.0) + 2e-19},
    };
    for (const Case& c : cases) {
        const double d = log10_binomial_probability(c.n, c.k, c.log10p);
        const float f = log10_binomial_probability_f(c.n, c.k, static_cast<float>(c.log10p));
        if (std::isinf(c.expected)) {
            EXPECT_EQ(d, c.expected) << c.n << " " << c.k;
            EXPECT_EQ(f, c.expected) << c.n << " " << c.k;
        } else {
            EXPECT_NEAR(d, c.expected, 1e-12) << c.n << " " << c.k;
            EXPECT_NEAR(f, c.expected, 1e-5) << c.n << " " << c.k;
        }
    }
    EXPECT_TRUE(std::isnan(log10_binomial_probability(4, 2, 1e-17)));
    EXPECT_TRUE(std::isnan(log10_binomial_probability_f(4, 2, 1e-17f)));
}

// The (v, start, end) overloads sum a half-open range and (v, start) runs to the end. An empty
// range, or one holding only −inf, gives −inf.
TEST(LogSpace, SumIsExact) {
    const std::vector<double> v{-kInf, -1, -2.5, 0.25, -30};
    const double expected = std::log10(0.1 + std::pow(10.0, -2.5) + std::pow(10.0, 0.25) + 1e-30);
    EXPECT_NEAR(log10_sum_log10(v.data(), v.data() + v.size()), expected, 1e-14);
    EXPECT_NEAR(log10_sum_log10(v, 1, 3), std::log10(0.1 + std::pow(10.0, -2.5)), 1e-14);
    EXPECT_NEAR(log10_sum_log10(v, 3), std::log10(std::pow(10.0, 0.25) + 1e-30), 1e-14);
    EXPECT_EQ(log10_sum_log10(v, 0, 1), -kInf);
    EXPECT_EQ(log10_sum_log10(v, 2, 2), -kInf);
    EXPECT_DOUBLE_EQ(log10_sum_log10(std::vector<double>{0, 0}, 0), std::log10(2.0));
    const std::vector<float> f{0, 0, -std::numeric_limits<float>::infinity()};
    EXPECT_FLOAT_EQ(log10_sum_log10_f(f, 0), std::log10(2.0f));
    EXPECT_EQ(log10_sum_log10_f(f, 2), -std::numeric_limits<float>::infinity());
}

// With keep_log false the values become probabilities that sum to 1; with true they become the
// log10 of those probabilities. subtract_max_only only shifts the values so the largest is 0,
// whatever keep_log says. Example: 10^-2 and 3·10^-2 become 0.25 and 0.75, and −inf becomes 0.
TEST(LogSpace, Normalize) {
    struct Case {
        std::vector<double> in;
        bool keep_log, subtract_max_only;
        std::vector<double> out;
    };
    const Case cases[] = {
        {{0, 0}, false, false, {0.5, 0.5}},
        {{0, 0}, true, false, {std::log10(0.5), std::log10(0.5)}},
        {{-1, -3}, false, true, {0, -2}},
        {{-1, -3}, true, true, {0, -2}},
        {{-2, -2 + std::log10(3.0), -kInf}, false, false, {0.25, 0.75, 0}},
        {{}, false, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<double> v = c.in;
        normalize_log10(v, c.keep_log, c.subtract_max_only);
        ASSERT_EQ(v.size(), c.out.size());
        for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], c.out[i], 1e-14) << i;
        std::vector<float> f(c.in.begin(), c.in.end());
        normalize_log10_f(f, c.keep_log, c.subtract_max_only);
        for (std::size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(f[i], c.out[i], 1e-6) << i;
    }
}

}  // namespace
}  // namespace talvoren
