/*
 * Checks the phaser's base-code table and its inverse, plus the two quality-weight tables, which
 * must agree at every index checked.
 */
#include "algo/phaser/phaser_tables.h"

#include <gtest/gtest.h>

namespace talvoren {
namespace {

TEST(PhaserTables, BaseCodesCountUnknownBytesAsA) {
    const PhaserBaseCodes& codes = phaser_base_codes();
    // Only uppercase A, C, G and T get the codes 0 to 3. N, lowercase letters and most other bytes
    // fall to 0, while the two control bytes checked here get 4.
    const std::pair<char, int> cases[] = {{'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}, {'N', 0},
                                          {'a', 0}, {'t', 0}, {'\2', 4}, {'\0', 4}, {'\4', 0}};
    for (auto [c, code] : cases) EXPECT_EQ(codes.code[static_cast<uint8_t>(c)], code) << int(c);
    EXPECT_EQ(std::string(codes.letter.begin(), codes.letter.end()), "ACGT");
}

TEST(PhaserTables, PhredWeights) {
    for (const PhredWeights* w : {&variant_phaser_phred_weights(), &read_phaser_phred_weights()}) {
        EXPECT_EQ((*w)[0], 1);
        // At 30 and 40 the weights equal 10^(q/10), and they stop growing above 40.
        EXPECT_DOUBLE_EQ((*w)[30], 1000);
        EXPECT_DOUBLE_EQ((*w)[40], 10000);
        EXPECT_DOUBLE_EQ((*w)[41], 10000);
        EXPECT_DOUBLE_EQ((*w)[254], 10000);
        EXPECT_EQ((*w)[255], 0);  // missing quality
    }
}

}  // namespace
}  // namespace talvoren
