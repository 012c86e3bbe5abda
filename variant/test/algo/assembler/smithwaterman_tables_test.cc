/*
 * Pins the fixed data of the Smith-Waterman aligner: two 16-entry move tables, the default scoring
 * parameters, the pad string, and two 256-entry base-code tables. The second code table is the one
 * the assembly graph uses for read sequences.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "algo/assembler/read_sequence_codes.h"
#include "algo/assembler/smithwaterman.h"

namespace talvoren {
namespace {

using namespace SMITHWATERMAN;

TEST(SmithWatermanTables, MoveTables) {
    // Each table is compared as a whole array, so changing any one entry fails the test.
    EXPECT_EQ(moveTable(), (std::array<uint8_t, 16>{0x24, 0x26, 0x25, 0x25, 0x21, 0x21, 0x22, 0x20, 0x00, 0x02,
                                                    0x01, 0x01, 0x05, 0x05, 0x06, 0x04}));
    EXPECT_EQ(moveTableAlt(), (std::array<uint8_t, 16>{36, 37, 38, 38, 34, 34, 33, 32, 0, 1, 2, 2, 6, 6, 5, 4}));
}

TEST(SmithWatermanTables, DefaultsAndCodes) {
    const Parameters& p = defaultParameters();
    EXPECT_EQ(p.w_match, 200);
    EXPECT_EQ(p.w_mismatch, -150);
    EXPECT_EQ(p.w_open, -260);
    EXPECT_EQ(p.w_extend, -11);
    EXPECT_EQ(p.w_matrix, nullptr);
    EXPECT_EQ(p.alphabet, nullptr);
    EXPECT_EQ(p.letterCode, nullptr);
    EXPECT_EQ(p.alphabetDim, 0);
    // The pad is exactly ten N characters.
    EXPECT_EQ(padString(), "NNNNNNNNNN");

    // Both cases of A, C, G and T map to 0 to 3. Every other byte, including N, letters such as Z
    // and the high byte 0xff, maps to 4.
    const std::pair<char, int> sw[] = {{'A', 0}, {'c', 1}, {'G', 2}, {'t', 3}, {'N', 4}, {'Z', 4}, {'\xff', 4}};
    for (auto [c, code] : sw) EXPECT_EQ(baseCodeTable()[static_cast<uint8_t>(c)], code) << c;
    EXPECT_EQ(baseCodeTable().size(), 256u);

    // The read-sequence codes fold case by clearing bit 5 of the byte.
    const std::pair<char, int> assembly[] = {{'A', 0}, {'a', 0}, {'C', 1}, {'g', 2}, {'T', 3}, {'Z', 5},
                                             {'z', 5}, {'n', 4}, {'N', 4}, {'!', 4}, {'D', 4}};
    // Unlike the table above, Z and z get their own code 5. N, punctuation and other letters such
    // as D share code 4.
    for (auto [c, code] : assembly) EXPECT_EQ(GRAPH::readSequenceBaseCodes()[static_cast<uint8_t>(c)], code) << c;
}

}  // namespace
}  // namespace talvoren
