#include "base/stat_tests.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvoren {
namespace {

// Expected values computed once with mpmath at 50 digits (exact binomials) and
// checked against SciPy 1.10.
TEST(StatTests, HypergeometricPointProbability) {
    struct Case {
        CountTable2x2 table;
        double p, log_p;
    };
    const Case cases[] = {
        {{1, 0, 0, 1}, 0.5, -0.69314718055994531},
        {{2, 0, 0, 2}, 1.0 / 6, -1.791759469228055},
        {{3, 1, 1, 3}, 2.2857142857142857e-1, -1.4759065198095778},
        {{10, 3, 2, 15}, 4.4969996204905066e-4, -7.7069299485793201},
        {{0, 5, 7, 1}, 4.662004662004662e-3, -5.3683097383680717},
        {{120, 80, 95, 105}, 3.4733763976803067e-3, -5.6626281328374997},
        {{17, 0, 4, 9}, 4.9975012493753123e-5, -9.9039874275777791},
        {{1000000, 999000, 998000, 1002000}, 3.506643186208463e-5, -10.258266242299349},
        {{3000000, 5, 7, 2000000}, 0, -3364895.7558391323},  // underflows; its logarithm does not
    };
    for (const Case& c : cases) {
        const CountTable2x2& t = c.table;
        SCOPED_TRACE(testing::Message() << t.count11 << " " << t.count12 << " " << t.count21 << " " << t.count22);
        EXPECT_NEAR(t.hypergeometric(false), c.p, 1e-12 * c.p);
        EXPECT_NEAR(t.hypergeometric(true), c.log_p, 1e-12 * std::fabs(c.log_p));
    }
}

TEST(StatTests, EmptyRowOrColumnIsCertain) {
    for (const CountTable2x2& t : {CountTable2x2{0, 0, 3, 4}, CountTable2x2{3, 4, 0, 0},
                                   CountTable2x2{0, 3, 0, 4}, CountTable2x2{3, 0, 4, 0}}) {
        EXPECT_EQ(t.hypergeometric(false), 1);
        EXPECT_EQ(t.hypergeometric(true), 0);
    }
}

TEST(StatTests, BinomialDensity) {
    struct Case {
        double x, n, p, log_density;
    };
    const Case cases[] = {
        {3, 10, 0.3, -1.3211512777668886},
        {0, 10, 0.05, -0.51293294387550536},  // x = 0 through the deviance (p < 0.1)
        {0, 10, 0.5, -6.9314718055994531},
        {10, 10, 0.97, -0.30459207484708573},  // x = n through the deviance (q < 0.1)
        {10, 10, 0.5, -6.9314718055994531},
        {500000, 1000000, 0.5, -7.1335468816268645},
        {123456, 1000000, 0.12, -62.805509380390359},
        {7, 2000000, 1e-06, -5.673135597154339},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.n << " " << c.p);
        EXPECT_NEAR(binomial_density(c.x, c.n, c.p, true), c.log_density, 1e-12 * std::fabs(c.log_density));
        EXPECT_NEAR(binomial_density(c.x, c.n, c.p, false), std::exp(c.log_density),
                    1e-12 * std::exp(c.log_density));
    }
    EXPECT_EQ(binomial_density(0, 0, 0.05, false), 1);  // no trials
}

TEST(StatTests, StirlingError) {
    struct Case {
        double n, expected;
    };
    const Case cases[] = {
        {0, 0},
        {0.5, 0.15342640972002735},    // table
        {1, 0.081061466795327258},     // table
        {7, 0.01189670994589177},      // table
        {14.5, 0.0057462165130101157}, // table
        {15, 0.0055547335519628014},   // table, last entry
        {3.3, 0.025177132967245103},   // lgamma
        {15.5, 0.0053755990329268345}, // five-term series
        {36, 0.0023147552905146839},   // four terms
        {81, 0.0010288013577107775},   // three terms
        {501, 0.00016633397657993271}, // two terms
        {1e6, 8.3333333333330556e-8},
    };
    for (const Case& c : cases) EXPECT_NEAR(stirling_error(c.n), c.expected, 2e-16 + 1e-13 * c.expected) << c.n;
}

TEST(StatTests, RankSumExact) {
    // Tie groups from samples; expected z from a full enumeration of SciPy mid-ranks.
    struct Case {
        int m, n;
        TieGroups groups;
        double z;
    };
    const Case cases[] = {
        {3, 3, {{1, 0}, {1, 0}, {1, 0}, {0, 1}, {0, 1}, {0, 1}}, -1.9599639845400545},  // p = 1/20
        {2, 2, {{1, 0}, {0, 1}, {0, 1}, {1, 0}}, 0.0},                                  // U in the middle: p = 1
        {4, 5, {{0, 1}, {2, 1}, {1, 0}, {0, 2}, {0, 1}, {1, 0}}, -0.009947101631022222},
        {9, 9, {{0, 1}, {3, 1}, {0, 2}, {0, 1}, {0, 1}, {1, 2}, {1, 0}, {1, 0}, {2, 0}, {1, 0}, {0, 1}},
         0.9601481333576145},
        {7, 2, {{1, 0}, {0, 1}, {1, 0}, {0, 1}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}, 1.0853249080767586},
    };
    for (const Case& c : cases) {
        for (int32_t d : {0, 1, -1}) {  // the direction plays no part in the exact form
            EXPECT_NEAR(rank_sum_z(RankSumTest{d}, c.m, c.n, c.groups), c.z, 1e-12) << c.m << " " << c.n;
        }
    }
}

TEST(StatTests, RankSumNormalApproximation) {
    // Expected z from SciPy's asymptotic Mann-Whitney test (tie and continuity
    // corrections): two-sided for d = 0, "greater" for d > 0, "less" for d < 0.
    struct Case {
        int m, n;
        TieGroups groups;
        double two_sided, greater, less;
    };
    const Case cases[] = {
        {12, 15, {{1, 0}, {3, 3}, {0, 2}, {2, 2}, {2, 2}, {4, 0}, {0, 4}, {0, 2}},
         -1.0369539637688503, -1.0863327239483196, -1.0369539637688503},
        {40, 25, {{1, 1}, {2, 1}, {1, 0}, {1, 0}, {2, 1}, {0, 2}, {1, 1}, {2, 0}, {0, 1}, {1, 0},
                  {1, 1}, {5, 0}, {2, 1}, {4, 1}, {1, 1}, {1, 0}, {3, 1}, {0, 2}, {0, 1}, {1, 2},
                  {0, 1}, {1, 0}, {3, 1}, {2, 1}, {0, 2}, {1, 0}, {0, 2}, {4, 1}},
         -0.7492547391412676, -0.7627548245312001, -0.7492547391412676},
        {10, 10, {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
                  {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}},
         -2.8022093709233373, -2.8779447593266716, -2.8022093709233373},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(rank_sum_z(RankSumTest{0}, c.m, c.n, c.groups), c.two_sided, 1e-9);
        EXPECT_NEAR(rank_sum_z(RankSumTest{1}, c.m, c.n, c.groups), c.greater, 1e-9);
        EXPECT_NEAR(rank_sum_z(RankSumTest{-1}, c.m, c.n, c.groups), c.less, 1e-9);
    }
}

TEST(StatTests, RankSumEdges) {
    EXPECT_TRUE(std::isnan(rank_sum_z({}, 0, 3, {{0, 3}})));
    EXPECT_TRUE(std::isnan(rank_sum_z({}, 3, 0, {{3, 0}})));
    EXPECT_TRUE(std::isnan(rank_sum_z({}, 3, 3, {{2, 3}})));  // groups of other samples
    EXPECT_EQ(rank_sum_z({}, 12, 15, {{12, 15}}), 0);      // all tied
    EXPECT_EQ(rank_sum_z({}, 3, 4, {{3, 4}}), 0);          // all tied, exact form
    // m = n = 10: the normal approximation. Alternating pairs put W at its mean.
    TieGroups at_mean;
    for (int i = 0; i < 10; ++i) {
        at_mean.push_back(i % 2 ? std::pair{1, 0} : std::pair{0, 1});
        at_mean.push_back(i % 2 ? std::pair{0, 1} : std::pair{1, 0});
    }
    EXPECT_EQ(rank_sum_z({0}, 10, 10, at_mean), 0);
    // Tying the first two observations moves W one below its mean; the two-sided
    // continuity correction brings it back to 0.
    TieGroups below(at_mean.begin() + 1, at_mean.end());
    below[0] = {1, 1};
    EXPECT_EQ(rank_sum_z({0}, 10, 10, below), 0);
    // The one-sided forms differ by 2 / sqrt(V), V with the tie correction.
    const double v = 10.0 * 10 * 21 * (1 - 6.0 / (20 * 399)) / 3;
    EXPECT_NEAR(rank_sum_z({-1}, 10, 10, below), 0, 1e-15);
    EXPECT_NEAR(rank_sum_z({1}, 10, 10, below), -2 / std::sqrt(v), 1e-12);
}

}  // namespace
}  // namespace talvoren
