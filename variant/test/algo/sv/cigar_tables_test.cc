/*
 * Checks lookup tables used by the dedup and long-read SV modules. Both CIGAR tables must map
 * operation letters identically, and the long-read SV base table must ignore case. The SV solver
 * name tables must keep their sizes and selected entries.
 */
#include <gtest/gtest.h>

#include "algo/dedup/dedup_tables.h"
#include "algo/sv/long_read_sv_tables.h"
#include "algo/sv/sv_solver_names.h"

namespace talvoren {
namespace {

TEST(CigarTables, BothModulesMapOperationLetters) {
    const std::pair<char, int> cases[] = {{'M', 0}, {'I', 1}, {'D', 2}, {'N', 3}, {'S', 4}, {'H', 5}, {'P', 6},
                                          {'=', 7}, {'X', 8}, {'B', 9}, {'m', -1}, {'*', -1}, {'\0', -1}};
    // Each table is indexed by the letter's unsigned byte: the ten SAM/BAM operations MIDNSHP=XB
    // map to 0 through 9, and anything else, lowercase included, maps to -1.
    for (const auto* table : {&dedup_cigar_table(), &long_read_sv_cigar_table()})
        for (auto [c, code] : cases) EXPECT_EQ((*table)[static_cast<uint8_t>(c)], code) << c;
}

TEST(LongReadSvTables, NameAndBaseCodes) {
    EXPECT_EQ(long_read_sv_name(), "LongReadSV");
    // Lowercase and uppercase bases share a code, and ambiguity letters such as N and R share 4.
    const std::pair<char, int> cases[] = {{'a', 0}, {'C', 1}, {'g', 2}, {'T', 3}, {'N', 4}, {'R', 4}, {'d', 5}};
    for (auto [c, code] : cases) EXPECT_EQ(long_read_sv_base_code_table()[static_cast<uint8_t>(c)], code) << c;
}

TEST(SvSolverNames, PrefixTypes) {
    const auto& types = sv_solver_prefix_types();
    EXPECT_EQ(types.size(), 7u);
    EXPECT_EQ(types.at("RS"), 0);
    EXPECT_EQ(types.at("ID"), 4);
    EXPECT_EQ(types.at("FD"), 6);
    EXPECT_EQ(types.count("XX"), 0u);
    EXPECT_EQ(sv_solver_record_keys().size(), 11u);
    EXPECT_EQ(sv_solver_record_keys().back(), "aprmapq");
}

}  // namespace
}  // namespace talvoren
