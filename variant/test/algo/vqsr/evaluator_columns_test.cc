/*
 * Pins the evaluators' column lists: each list's length and first and last names, a '%' printf
 * format and an empty description on every column, and no repeated names. Two formats and the
 * stratifier state lists are checked by value.
 */
#include "algo/vqsr/evaluator_columns.h"

#include <gtest/gtest.h>

#include <set>

namespace talvoren {
namespace {

TEST(EvaluatorColumns, ListsHaveTheirColumns) {
    struct Case {
        const EvaluatorColumns* columns;
        std::size_t count;
        const char *first, *last;
    };
    const Case cases[] = {
        {&comp_overlap_columns(), 6, "nEvalVariants", "concordantRate"},
        {&count_variants_columns(), 25, "nProcessedLoci", "insertionDeletionRatio"},
        {&indel_length_histogram_columns(), 2, "Length", "Freq"},
        {&indel_summary_columns(), 25, "n_SNPs", "ratio_of_1_and_2_to_3_bp_deletions"},
        {&multiallelic_summary_columns(), 15, "nProcessedLoci", "SNPNoveltyRate"},
        {&titv_variant_evaluator_columns(), 9, "nTi", "tiTvDerivedRatio"},
        {&validation_report_columns(), 19, "nComp", "nDifferentAlleleSites"},
        {&variant_summary_columns(), 15, "nSamples", "nSVsPerSample"},
    };
    for (const Case& c : cases) {
        const EvaluatorColumns& cols = *c.columns;
        // A size mismatch ends the whole test at once, before front(), back() or the indexed
        // checks below run.
        ASSERT_EQ(cols.size(), c.count) << c.first;
        EXPECT_EQ(cols.front().name, c.first);
        EXPECT_EQ(cols.back().name, c.last);
        std::set<std::string> names;
        for (const EvaluatorColumn& col : cols) {
            names.insert(col.name);
            EXPECT_EQ(col.format.front(), '%') << col.name;
            EXPECT_TRUE(col.description.empty()) << col.name;
        }
        EXPECT_EQ(names.size(), cols.size()) << c.first;  // no column twice
    }
    // Fixed indices: inserting or reordering columns ahead of these breaks the checks.
    EXPECT_EQ(count_variants_columns()[19].format, "%.2e");  // heterozygosity
    EXPECT_EQ(variant_summary_columns()[7].format, "%.1f");  // SNPDPPerSample
    EXPECT_EQ(expression_stratifier_states(), std::vector<std::string>{"none"});
    EXPECT_EQ(novelty_stratifier_states(), (std::vector<std::string>{"all", "known", "novel"}));
}

}  // namespace
}  // namespace talvoren
