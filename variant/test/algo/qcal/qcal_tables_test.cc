/*
 * Checks the fixed tables of the quality-calibration code: base indices and complements, the base
 * and event letter lists, three log10 probability tables, the platform-name map, the report table
 * names and the read-group key prefixes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "algo/qcal/qcal_names.h"
#include "algo/qcal/qcal_tables.h"

namespace talvoren {
namespace {

TEST(QcalTables, BaseCodesAndComplements) {
    const std::pair<char, int> codes[] = {{'A', 0}, {'a', 0}, {'c', 1}, {'G', 2}, {'t', 3}, {'*', 0}, {'N', 4}};
    // A letter gets the same index in either case; '*' shares A's index 0, and N gets 4.
    for (auto [c, code] : codes) EXPECT_EQ(qcal_base_index_table()[static_cast<uint8_t>(c)], code) << c;
    const std::pair<char, char> complements[] = {{'A', 'T'}, {'a', 'T'}, {'c', 'G'}, {'G', 'C'},
                                                 {'t', 'A'}, {'N', 'N'}, {'n', 'n'}, {'*', '*'}};
    // For ACGT in either case the complement comes back uppercase, while N, n and '*' map to
    // themselves.
    for (auto [c, comp] : complements)
        EXPECT_EQ(qcal_complement_table()[static_cast<uint8_t>(c)], static_cast<uint8_t>(comp)) << c;
    EXPECT_EQ(std::string(qcal_acgt().begin(), qcal_acgt().end()), "ACGT");
    EXPECT_EQ(std::string(qcal_event_letters().begin(), qcal_event_letters().end()), "MID");
}

TEST(QcalTables, ProbabilityTables) {
    const auto& prior = qcal_log10_qemp_prior();
    ASSERT_EQ(prior.size(), 41u);
    // The checked values fit log10(0.9 · exp(-2·i²)): i = 0 gives log10(0.9), i = 3 subtracts
    // 18/ln 10, and at i = 40 the exponential underflows to 0, whose log is stored as the lowest
    // finite double instead of -infinity.
    EXPECT_DOUBLE_EQ(prior[0], -0.045757490560675115);
    EXPECT_DOUBLE_EQ(prior[3], std::log10(0.9) - 18 / std::log(10.0));
    EXPECT_EQ(prior[40], std::numeric_limits<double>::lowest());  // exp(-3200) is 0
    const auto& error = qcal_log10_error_table();
    const auto& correct = qcal_log10_correct_table();
    ASSERT_EQ(error.size(), 61u);
    ASSERT_EQ(correct.size(), 61u);
    // error[q] is log10 of 10^(-q/10), so q = 30 gives -3. correct[q] is log10 of one minus that
    // probability: -infinity at 0, log10(0.9) at 10, and about -1e-6/ln 10 at 60.
    EXPECT_EQ(error[30], -3);
    EXPECT_EQ(correct[0], -std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(correct[10], std::log10(0.9));
    EXPECT_NEAR(correct[60], -1e-6 / std::log(10.0), 1e-12);
}

TEST(QcalNames, PlatformsAndReportTables) {
    const auto& platforms = qcal_platform_map();
    // The map holds 13 names; ILLUMINA and ELEMENT share code 0.
    EXPECT_EQ(platforms.size(), 13u);
    const std::pair<const char*, int> cases[] = {{"ILLUMINA", 0}, {"ELEMENT", 0}, {"SOLID", 1}, {"PACBIO", 2},
                                                 {"DNBSEQ", 3},   {"454", 5},     {"IONTORRENT", 6},
                                                 {"CAPILLARY", 8}, {"HELICOS", 9}};
    for (auto [name, code] : cases) EXPECT_EQ(platforms.at(name), code) << name;
    EXPECT_EQ(platforms.count("illumina"), 0u);  // case-sensitive
    EXPECT_EQ(qcal_report_table_names(),
              (std::vector<std::string>{"Arguments", "Quantized", "RecalTable0", "RecalTable1", "RecalTable2"}));
    EXPECT_STREQ(kQcalPlatformUnitKeyPrefix, "PU");
    EXPECT_STREQ(kQcalReadGroupKeyPrefix, "RG");
}

}  // namespace
}  // namespace talvoren
