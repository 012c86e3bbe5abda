/*
 * Checks that both scaling families start from 2^120 (about 1.329e36) in double and float, and
 * report its base-10 logarithm, 120·log10(2) ≈ 36.1236.
 */
#include "algo/vcall/pairhmm_scaling.h"

#include <gtest/gtest.h>

namespace talvoren {
namespace {

TEST(PairHMMScaling, EachFamilyHoldsTwoToThe120InItsPrecision) {
    EXPECT_EQ(EngineHRScaling<double>::initial_constant(), 1.329227995784916e36);
    EXPECT_EQ(EngineRHScaling<double>::initial_constant(), 1.329227995784916e36);
    // 2^120 is a power of two within float's exponent range, so it is exact in float as well and
    // compares equal.
    EXPECT_EQ(EngineHRScaling<float>::initial_constant(), 1.329227995784916e36f);
    EXPECT_EQ(EngineRHScaling<float>::initial_constant(), 1.329227995784916e36f);
    EXPECT_DOUBLE_EQ(EngineHRScaling<double>::log10_initial_constant(), 36.12359947967774);
    EXPECT_DOUBLE_EQ(EngineRHScaling<double>::log10_initial_constant(), 36.12359947967774);
    EXPECT_EQ(EngineHRScaling<float>::log10_initial_constant(), 36.12359947967774f);
    EXPECT_EQ(EngineRHScaling<float>::log10_initial_constant(), 36.12359947967774f);
}

}  // namespace
}  // namespace talvoren
