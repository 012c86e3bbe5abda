/*
 * Pins the UMI tables to fixed contents. A few rows of the shuffle permutation table are compared
 * entry by entry, and the whole table is compared through a 64-bit FNV-1a hash. Every row is
 * checked to start a valid partial permutation. The factorial and base-code tables are
 * spot-checked, including the letter table that maps codes 0 to 3 back to bases.
 */
#include "algo/umi/umi_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace talvoren {
namespace {

// FNV-1a (64 bits) over the entries as little-endian 32-bit words, row by row.
uint64_t fnv1a(const ShufflePermutations& table) {
    // Standard 64-bit FNV-1a offset basis; 0x100000001b3 below is its prime.
    uint64_t h = 0xcbf29ce484222325ull;
    for (const auto& row : table)
        for (int32_t v : row)
            for (int b = 0; b < 4; ++b) {
                h ^= (static_cast<uint32_t>(v) >> (8 * b)) & 0xFF;
                h *= 0x100000001b3ull;
            }
    return h;
}

// Expected values from an independent MT19937 (checked against NumPy's
// generator) drawing in the table's order.
TEST(UmiTables, ShufflePermutationsAreFixed) {
    const ShufflePermutations& t = umi_shuffle_permutations();
    EXPECT_EQ(t[0], (std::array<int32_t, 8>{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(t[1], (std::array<int32_t, 8>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(t[2], (std::array<int32_t, 8>{1, 2, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(t[7], (std::array<int32_t, 8>{4, 5, 0, 7, 1, 3, 6, 2}));
    EXPECT_EQ(t[255], (std::array<int32_t, 8>{169, 212, 49, 105, 37, 142, 39, 24}));
    // Covers all 2048 entries, including the rows not spelled out above.
    EXPECT_EQ(fnv1a(t), 0xd5102a8638ba2e0bull);
    // Recomputing the table must reproduce the cached one exactly.
    EXPECT_EQ(initShufflePermutations(), t);  // the same in every build of it
}

TEST(UmiTables, EachRowStartsADistinctPermutation) {
    const ShufflePermutations& t = umi_shuffle_permutations();
    // Row n-1 serves n items: its first min(n, 8) entries must be distinct values in [0, n) and
    // the rest zero. For n = 3 the row holds three distinct values below 3, then five zeros. Row 0
    // is checked above.
    for (int n = 2; n <= 256; ++n) {
        const int k = std::min(n, 8);
        std::vector<int32_t> head(t[n - 1].begin(), t[n - 1].begin() + k);
        std::sort(head.begin(), head.end());
        EXPECT_TRUE(std::adjacent_find(head.begin(), head.end()) == head.end()) << n;
        EXPECT_LT(head.back(), n) << n;
        EXPECT_GE(head.front(), 0) << n;
        for (int i = k; i < 8; ++i) EXPECT_EQ(t[n - 1][i], 0) << n;
    }
}

TEST(UmiTables, FactorialsAndBaseCodes) {
    const auto& f = umi_factorial_table();
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[10], 3628800);
    // 20! still fits a signed 64-bit integer (about 2.43e18 against a limit of 9.22e18); 21! would
    // not.
    EXPECT_EQ(f[20], 2432902008176640000LL);
    const UmiBaseCodes& codes = umi_base_codes();
    // Only uppercase A, C, G and T get 0 to 3; lowercase letters, N and every other byte fall to
    // 4.
    const std::pair<char, int> cases[] = {{'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}, {'a', 4}, {'N', 4}, {'\0', 4}};
    for (auto [c, code] : cases) EXPECT_EQ(codes.code[static_cast<uint8_t>(c)], code) << c;
    EXPECT_EQ(std::string(codes.letter.begin(), codes.letter.end()), "ACGT");
}

}  // namespace
}  // namespace talvoren
