/*
 * Checks two lookup tables: a 65536-entry table mapping eight 2-bit-packed bases to their reverse
 * complement, and a 256-entry table giving each byte a base code, with -1 for N. The tests probe
 * single entries by hand and then check the first table over every index.
 */
#include "algo/TNsv/tnsv_tables.h"

#include <gtest/gtest.h>

#include <string>

namespace talvoren {
namespace {

// Eight bases packed two bits each, the first base in the high bits.
uint16_t pack(const std::string& bases) {
    uint16_t v = 0;
    // Each base shifts the earlier ones up two bits and fills the low two with its index in
    // "ACGT". For example, "AAAAAACG" packs to 0x0006: A gives 0, C gives 1, and G gives (1 << 2 |
    // 2) = 6.
    for (char c : bases) v = static_cast<uint16_t>(v << 2 | std::string("ACGT").find(c));
    return v;
}

TEST(TnsvTables, PackedReverseComplement) {
    const auto& rc = tnsv_reverse_complement_table();
    ASSERT_EQ(rc.size(), 65536u);
    struct Case {
        uint16_t index, expected;
    };
    const Case cases[] = {
        {0x0000, 0xFFFF},  // eight A -> eight T
        {0x0001, 0xBFFF},
        {0x00FF, 0x00FF},
        {0x1B1B, 0x1B1B},
        {pack("ACGTTGCA"), pack("TGCAACGT")},
        {pack("AAAACCCG"), pack("CGGGTTTT")},
    };
    for (const Case& c : cases) EXPECT_EQ(rc[c.index], c.expected) << std::hex << c.index;
    // Reverse complement undone twice gives the input back, so the table must be its own inverse
    // at every index. ASSERT stops at the first index that fails.
    for (uint32_t i = 0; i < rc.size(); ++i) ASSERT_EQ(rc[rc[i]], i) << i;
}

TEST(TnsvTables, SignedBaseCodes) {
    const auto& codes = tnsv_base_code_table();
    ASSERT_EQ(codes.size(), 256u);
    const std::pair<char, int> cases[] = {{'A', 0}, {'a', 0}, {'C', 1}, {'g', 2}, {'T', 3}, {'N', -1}, {'n', -1}};
    for (auto [c, code] : cases) EXPECT_EQ(codes[static_cast<uint8_t>(c)], code) << c;
}

}  // namespace
}  // namespace talvoren
