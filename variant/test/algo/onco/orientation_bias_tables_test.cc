/*
 * Checks the fixed tables the orientation-bias code returns by const reference: the 64 three-base
 * contexts with their reverse complements and canonical representatives, the feature names built
 * from them, the base-code table and reverseComplement. It also checks the direction of the two
 * tumor-normal rank-sum settings. No test changes a table, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <set>

#include "algo/onco/orientation_bias_tables.h"
#include "algo/onco/rank_sum_settings.h"

namespace talvoren {
namespace {

TEST(OrientationBiasTables, Contexts) {
    const OrientationContexts& c = orientation_contexts();
    // 4^3 = 64 contexts in alphabetical order over A, C, G, T, so index 1 is AAC, whose reverse
    // complement is GTT.
    ASSERT_EQ(c.all.size(), 64u);
    EXPECT_EQ(c.all.front(), "AAA");
    EXPECT_EQ(c.all[1], "AAC");
    EXPECT_EQ(c.all.back(), "TTT");
    EXPECT_EQ(c.reverse_complements[1], "GTT");
    // A context and its reverse complement map to the same representative. In the pairs checked
    // here (AAA/TTT, ACT/AGT), it is the later of the two words alphabetically.
    EXPECT_EQ(c.canonical.at("AAA"), "TTT");
    EXPECT_EQ(c.canonical.at("TTT"), "TTT");
    EXPECT_EQ(c.canonical.at("ACT"), "AGT");
    EXPECT_EQ(c.canonical.at("AGT"), "AGT");
    // No three-letter word is its own reverse complement: exactly half are representatives.
    ASSERT_EQ(c.canonical_list.size(), 32u);
    EXPECT_EQ(std::vector<std::string>(c.canonical_list.begin(), c.canonical_list.begin() + 4),
              (std::vector<std::string>{"AGT", "ATT", "CAT", "CCT"}));
    EXPECT_EQ(std::vector<std::string>(c.canonical_list.end() - 3, c.canonical_list.end()),
              (std::vector<std::string>{"TTC", "TTG", "TTT"}));
    // Every representative must map to itself, so applying the mapping twice gives the same word
    // as applying it once.
    for (const auto& [context, representative] : c.canonical)
        EXPECT_EQ(c.canonical.at(representative), representative) << context;
}

TEST(OrientationBiasTables, FeatureNames) {
    const OrientationContexts& c = orientation_contexts();
    // 384 = 64 contexts × 3 substitutions of the middle base × 2 orientations (F1R2, F2R1); 192 is
    // the same count over the 32 representatives.
    ASSERT_EQ(c.feature_names.size(), 384u);
    ASSERT_EQ(c.canonical_feature_names.size(), 192u);
    EXPECT_EQ(std::vector<std::string>(c.feature_names.begin(), c.feature_names.begin() + 3),
              (std::vector<std::string>{"AAA_C_F1R2", "AAA_C_F2R1", "AAA_G_F1R2"}));
    EXPECT_EQ(c.feature_names.back(), "TTT_G_F2R1");
    EXPECT_EQ(c.canonical_feature_names.front(), "AGT_A_F1R2");
    EXPECT_EQ(std::set<std::string>(c.feature_names.begin(), c.feature_names.end()).size(), 384u);
}

TEST(OrientationBiasTables, BaseCodesAndReverseComplement) {
    const std::pair<char, int> cases[] = {{'A', 0}, {'c', 1}, {'G', 2}, {'t', 3}, {'N', 4},
                                          {'n', 4}, {'R', 4}, {'D', 5}, {'d', 5}};
    for (auto [ch, code] : cases) EXPECT_EQ(orientation_base_code_table()[static_cast<uint8_t>(ch)], code) << ch;
    // Bases are complemented and their order reversed. N stays N, lowercase letters come back
    // uppercase, and D, which gets code 5 above, becomes N.
    EXPECT_EQ(reverseComplement("ACGTN"), "NACGT");
    EXPECT_EQ(reverseComplement("aaD"), "NTT");
}

TEST(RankSumSettings, TumorNormalTestsAreOneSided) {
    // Both settings give -1, which the test name calls one-sided.
    EXPECT_EQ(tnhaplotyper_rank_sum_test().direction, -1);
    EXPECT_EQ(tnhaplotyper_novo_rank_sum_test().direction, -1);
}

}  // namespace
}  // namespace talvoren
