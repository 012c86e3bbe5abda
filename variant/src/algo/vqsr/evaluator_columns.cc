// The column lists are data: (name, printf format) in report order.

#include "algo/vqsr/evaluator_columns.h"

namespace talvoren {
namespace {

// Builds a column list from (name, format) pairs, leaving each description as an empty string.
// Entries keep the order of the initializer list, so a report's column order is the order written
// in each list below, and duplicate names are kept as they are.
EvaluatorColumns columns(std::initializer_list<std::pair<const char*, const char*>> list) {
    EvaluatorColumns out;
    for (const auto& [name, format] : list) out.push_back({name, format, ""});
    return out;
}

}  // namespace

// Each getter keeps a function-local static. It is built once, on its first call, and C++ makes
// that initialization thread-safe. Every later call returns a reference to the same vector, which
// lives until the program ends. This also works when another translation unit's static initializer
// calls the getter before this file's `built` is set up.
const EvaluatorColumns& comp_overlap_columns() {
    // Counts use "%d" and the two rates use two decimals. A rate of 0.5 is therefore printed as
    // "0.50".
    static const EvaluatorColumns c = columns({{"nEvalVariants", "%d"}, {"novelSites", "%d"},
                                               {"nVariantsAtComp", "%d"}, {"compRate", "%.2f"},
                                               {"nConcordant", "%d"}, {"concordantRate", "%.2f"}});
    return c;
}

// The rate columns mix three fixed precisions. variantRate prints with eight decimals, while
// heterozygosity and indelRate use "%.2e", so a value of 0.00123 prints as "1.23e-03".
const EvaluatorColumns& count_variants_columns() {
    static const EvaluatorColumns c = columns({
        {"nProcessedLoci", "%d"},    {"nCalledLoci", "%d"},         {"nRefLoci", "%d"},
        {"nVariantLoci", "%d"},      {"variantRate", "%.8f"},       {"variantRatePerBp", "%.8f"},
        {"nSNPs", "%d"},             {"nMNPs", "%d"},               {"nInsertions", "%d"},
        {"nDeletions", "%d"},        {"nComplex", "%d"},            {"nSymbolic", "%d"},
        {"nMixed", "%d"},            {"nNoCalls", "%d"},            {"nHets", "%d"},
        {"nHomRef", "%d"},           {"nHomVar", "%d"},             {"nSingletons", "%d"},
        {"nHomDerived", "%d"},       {"heterozygosity", "%.2e"},    {"heterozygosityPerBp", "%.2f"},
        {"hetHomRatio", "%.2f"},     {"indelRate", "%.2e"},         {"indelRatePerBp", "%.2f"},
        {"insertionDeletionRatio", "%.2f"},
    });
    return c;
}

const EvaluatorColumns& indel_length_histogram_columns() {
    static const EvaluatorColumns c = columns({{"Length", "%d"}, {"Freq", "%.2f"}});
    return c;
}

// Most columns here have the "%s" format. printf then expects a C string for them, so whoever
// fills a row must supply those values already as text, while the "%d" columns take integers.
const EvaluatorColumns& indel_summary_columns() {
    static const EvaluatorColumns c = columns({
        {"n_SNPs", "%d"},
        {"n_singleton_SNPs", "%d"},
        {"n_indels", "%d"},
        {"n_singleton_indels", "%d"},
        {"n_indels_matching_gold_standard", "%d"},
        {"gold_standard_matching_rate", "%s"},
        {"n_multiallelic_indel_sites", "%s"},
        {"percent_of_sites_with_more_than_2_alleles", "%s"},
        {"SNP_to_indel_ratio", "%s"},
        {"SNP_to_indel_ratio_for_singletons", "%s"},
        {"n_novel_indels", "%d"},
        {"indel_novelty_rate", "%s"},
        {"n_insertions", "%s"},
        {"n_deletions", "%s"},
        {"insertion_to_deletion_ratio", "%s"},
        {"n_large_deletions", "%s"},
        {"n_large_insertions", "%s"},
        {"insertion_to_deletion_ratio_for_large_indels", "%s"},
        {"n_coding_indels_frameshifting", "%s"},
        {"n_coding_indels_in_frame", "%s"},
        {"frameshift_rate_for_coding_indels", "%s"},
        {"SNP_het_to_hom_ratio", "%s"},
        {"indel_het_to_hom_ratio", "%s"},
        {"ratio_of_1_and_2_to_3_bp_insertions", "%s"},
        {"ratio_of_1_and_2_to_3_bp_deletions", "%s"},
    });
    return c;
}

// SNPNoveltyRate is the only "%s" column in this list. The multi-SNP and multi-indel ratios differ
// in precision: the processed ratios use five decimals and the variant ratios use three.
const EvaluatorColumns& multiallelic_summary_columns() {
    static const EvaluatorColumns c = columns({
        {"nProcessedLoci", "%d"},       {"nSNPs", "%d"},     {"nMultiSNPs", "%d"},
        {"processedMultiSnpRatio", "%.5f"}, {"variantMultiSnpRatio", "%.3f"}, {"nIndels", "%d"},
        {"nMultiIndels", "%d"},         {"processedMultiIndelRatio", "%.5f"}, {"variantMultiIndelRatio", "%.3f"},
        {"nTi", "%d"},                  {"nTv", "%d"},       {"TiTvRatio", "%.2f"},
        {"knownSNPsPartial", "%d"},     {"knownSNPsComplete", "%d"}, {"SNPNoveltyRate", "%s"},
    });
    return c;
}

const EvaluatorColumns& titv_variant_evaluator_columns() {
    static const EvaluatorColumns c = columns({
        {"nTi", "%d"},       {"nTv", "%d"},               {"tiTvRatio", "%.2f"},
        {"nTiInComp", "%d"}, {"nTvInComp", "%d"},         {"TiTvRatioStandard", "%.2f"},
        {"nTiDerived", "%d"}, {"nTvDerived", "%d"},       {"tiTvDerivedRatio", "%.2f"},
    });
    return c;
}

const EvaluatorColumns& validation_report_columns() {
    static const EvaluatorColumns c = columns({
        {"nComp", "%d"},
        {"TP", "%d"},
        {"FP", "%d"},
        {"FN", "%d"},
        {"TN", "%d"},
        {"sensitivity", "%.2f"},
        {"specificity", "%.2f"},
        {"PPV", "%.2f"},
        {"FDR", "%.2f"},
        {"CompMonoEvalNoCall", "%d"},
        {"CompMonoEvalFiltered", "%d"},
        {"CompMonoEvalMono", "%d"},
        {"CompMonoEvalPoly", "%d"},
        {"CompPolyEvalNoCall", "%d"},
        {"CompPolyEvalFiltered", "%d"},
        {"CompPolyEvalMono", "%d"},
        {"CompPolyEvalPoly", "%d"},
        {"CompFiltered", "%d"},
        {"nDifferentAlleleSites", "%d"},
    });
    return c;
}

const EvaluatorColumns& variant_summary_columns() {
    static const EvaluatorColumns c = columns({
        {"nSamples", "%d"},           {"nProcessedLoci", "%d"},     {"nSNPs", "%d"},
        {"TiTvRatio", "%.2f"},        {"SNPNoveltyRate", "%s"},     {"nSNPsPerSample", "%d"},
        {"TiTvRatioPerSample", "%.2f"}, {"SNPDPPerSample", "%.1f"}, {"nIndels", "%d"},
        {"IndelNoveltyRate", "%s"},   {"nIndelsPerSample", "%d"},   {"IndelDPPerSample", "%.1f"},
        {"nSVs", "%d"},               {"SVNoveltyRate", "%s"},      {"nSVsPerSample", "%d"},
    });
    return c;
}

// The expression stratifier has exactly one state, "none".
const std::vector<std::string>& expression_stratifier_states() {
    static const std::vector<std::string> states{"none"};
    return states;
}

// The novelty stratifier has three states, in the order "all", "known", "novel".
const std::vector<std::string>& novelty_stratifier_states() {
    static const std::vector<std::string> states{"all", "known", "novel"};
    return states;
}

namespace {
// The comma expression calls every getter while this translation unit's statics are initialized,
// so all lists are built before main. After that, callers only read them. The trailing `true`
// gives the bool its value, and [[maybe_unused]] keeps the otherwise unread variable from drawing
// a warning.
[[maybe_unused]] const bool built =
    (comp_overlap_columns(), count_variants_columns(), indel_length_histogram_columns(),
     indel_summary_columns(), multiallelic_summary_columns(), titv_variant_evaluator_columns(),
     validation_report_columns(), variant_summary_columns(), expression_stratifier_states(),
     novelty_stratifier_states(), true);
}  // namespace

}  // namespace talvoren
