// Keys, display names and option rows of the somatic filters (data only).
#include "algo/onco/tn_filter_defs.h"

namespace talvoren {

namespace {

// Every option row here takes a required argument (has_arg 1) and has no short letter, so it
// exists only as a long option. The defaults quoted in the help texts are display text and are not
// stored in the rows. Each array ends with an all-null row, where OptionTable::add stops
// appending.
const OptionTable::Entry base_qual_options[] = {
    {"min_median_base_qual", 1, 0, "Minimum median base quality (default: 20)"},
    {nullptr, 0, 0, nullptr},
};
const OptionTable::Entry fragment_options[] = {
    {"max_mfrl_diff", 1, 0, "Maximum median fragment length difference (default: 10000)"},
    {nullptr, 0, 0, nullptr},
};
// Two rows, so this filter adds two options to the algo's table. The embedded newline makes usage
// print the rest of the help on a new line, indented to the help column.
const OptionTable::Entry map_qual_options[] = {
    {"min_median_map_qual", 1, 0, "Minimum median mapping quality (default: 30)"},
    {"long_indel_length", 1, 0, "Indels longer than this value will use reference \nmapping quality (default: 5)"},
    {nullptr, 0, 0, nullptr},
};
const OptionTable::Entry low_allele_frac_options[] = {
    {"min_tumor_af", 1, 0, "Minimum tumor allele fraction (default: 0)"},
    {nullptr, 0, 0, nullptr},
};
const OptionTable::Entry position_options[] = {
    {"min_median_pos", 1, 0, "Minimum median distance to the end of the read (default: 1)"},
    {nullptr, 0, 0, nullptr},
};
const OptionTable::Entry multiallelic_options[] = {
    {"max_alt_count", 1, 0, "Maximum number of ALT alleles at a given site (default: 1)"},
    {nullptr, 0, 0, nullptr},
};
const OptionTable::Entry clustered_events_options[] = {
    {"max_event_count", 1, 0, "Maximum number of events in active region (default: 2)"},
    {nullptr, 0, 0, nullptr},
};
// The argument here is a file path rather than a number, and so are those of tumor_segments and
// orientation_priors.
const OptionTable::Entry contamination_options[] = {
    {"contamination", 1, 0, "Path to the contamination table from ContaminationModel"},
    {nullptr, 0, 0, nullptr},
};
// Holds only the terminator, so adding it to an option table appends nothing and this filter
// contributes no options of its own.
const OptionTable::Entry weak_evidence_options[] = {
    {nullptr, 0, 0, nullptr},
};
const OptionTable::Entry haplotype_options[] = {
    {"max_haplotype_distance", 1, 0, "Maximum distance within a haplotype to determine \nartifact probablity (default: 100)"},
    {nullptr, 0, 0, nullptr},
};
const OptionTable::Entry duplicate_options[] = {
    {"unique_alt_reads", 1, 0, "Minimum number of unique alt reads (default: 0)"},
    {nullptr, 0, 0, nullptr},
};
const OptionTable::Entry strict_strand_options[] = {
    {"min_alt_reads_per_strand", 1, 0, "Minimum number of ALT reads on each strand (default: 0)"},
    {nullptr, 0, 0, nullptr},
};
// Both slippage options are appended in this order, which is also the order in which help lists
// them.
const OptionTable::Entry slippage_options[] = {
    {"min_slippage_length", 1, 0, "Minimum length in STR likely to have polymerase \nslippage (Default: 8)"},
    {"slippage_rate", 1, 0, "Slippage rate in likely area (Default: 0.1)"},
    {nullptr, 0, 0, nullptr},
};
const OptionTable::Entry n_ratio_options[] = {
    {"max_n_ratio", 1, 0, "Maximum ratio of N-bases to Alt (default: 1)"},
    {nullptr, 0, 0, nullptr},
};
const OptionTable::Entry normal_artifact_options[] = {
    {"normal_p_value", 1, 0, "P-value threshold for normal artifact (default: 0.001)"},
    {nullptr, 0, 0, nullptr},
};
const OptionTable::Entry germline_options[] = {
    {"tumor_segments", 1, 0, "Tumor segmentation table from ContaminationModel"},
    {nullptr, 0, 0, nullptr},
};
// Like weak_evidence_options, an empty list that appends nothing.
const OptionTable::Entry panel_of_normals_options[] = {
    {nullptr, 0, 0, nullptr},
};
const OptionTable::Entry orientation_options[] = {
    {"orientation_priors", 1, 0, "Orientation bias prior table from OrientationBias"},
    {nullptr, 0, 0, nullptr},
};
// Also empty: the strand bias filter adds no options.
const OptionTable::Entry strand_bias_options[] = {
    {nullptr, 0, 0, nullptr},
};

}  // namespace

// Each row pairs a registry key with a filter class name, a display name and an option list.
// Readers walk the array until the row whose key is null, so that row must stay last. The option
// arrays above are referenced by pointer and live for the whole program as namespace-scope
// constants.
const TNFilterDef tn_filter_defs[] = {
    {"base_qual", "BaseQualityZURevira", "Median Base Quality Filter", base_qual_options},
    {"fragment", "FragmentLengthZURevira", "Median Fragment Length Difference Filter", fragment_options},
    {"map_qual", "MappingQualityZURevira", "Median Mapping Quality Filter", map_qual_options},
    {"low_allele_frac", "AlleleFractionZURevira", "Low Allele Fraction Filter", low_allele_frac_options},
    {"position", "ReadPositionZURevira", "Median Read Position Filter", position_options},
    {"multiallelic", "MultiAllelicFilter", "Multi-Allelic Filter", multiallelic_options},
    {"clustered_events", "ClusteredEventsZURevira", "Clustered Events Filter", clustered_events_options},
    {"contamination", "ContaminationZURevira", "Contamination Filter", contamination_options},
    {"weak_evidence", "TumorEvidenceZURevira", "Tumor Evidence Filter", weak_evidence_options},
    {"haplotype", "FilteredHaplotypeZURevira", "Haplotype Filter", haplotype_options},
    {"duplicate", "DuplicateReadZURevira", "Duplicate Read Filter", duplicate_options},
    {"strict_strand", "StrictStrandBiasZURevira", "Hard Strand Bias Filter", strict_strand_options},
    {"slippage", "PolymeraseSlippageZURevira", "Polymerase Slippage Filter", slippage_options},
    {"n_ratio", "NRatioZURevira", "N-base Ratio Filter", n_ratio_options},
    {"normal_artifact", "NormalZURevira", "Normal Artifact Filter", normal_artifact_options},
    {"germline", "GermlineZURevira", "Germline Risk Artifact Filter", germline_options},
    {"panel_of_normals", "PanelofNormalZURevira", "Panel of Normal Filter", panel_of_normals_options},
    {"orientation", "ReadOrientationZURevira", "Orientation Bias Filter", orientation_options},
    {"strand_bias", "StrandBiasZURevira", "Model-based strad bias artifact Filter", strand_bias_options},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace talvoren
