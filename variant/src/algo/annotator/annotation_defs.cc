// The annotators' VCF header definitions (data only).
#include "algo/annotator/annotation_defs.h"

namespace talvoren {

// Five INFO rows. AN has Number "1", one value per record, while the other four use "A", one value
// per ALT allele as VCF defines it, so a record with two ALT alleles carries two AC values.
const AnnotationDef allele_count_annotation_defs[] = {
    {kInfoField, "AN", "1", "Integer", "\"Total number of alleles in called genotypes\""},
    {kInfoField, "AC", "A", "Integer", "\"Allele count in genotypes, for each ALT allele, in the same order as listed\""},
    {kInfoField, "AF", "A", "Float", "\"Allele frequency, for each ALT allele, in the same order as listed\""},
    {kInfoField, "MLEAC", "A", "Integer", "\"Maximum likelihood expectation (MLE) for the allele counts, for each ALT allele, in the same order as listed\""},
    {kInfoField, "MLEAF", "A", "Float", "\"Maximum likelihood expectation (MLE) for the allele frequency, for each ALT allele, in the same order as listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Eight INFO rows and one FORMAT row, MIN_DP, which is the only per-sample field here. The AS_
// rows mix Number "A" for finished per-allele values with Number "1" String for AS_RAW_MQ, a
// single text value.
const AnnotationDef coverage_annotation_defs[] = {
    {kInfoField, "DP", "1", "Integer", "\"Combined depth across samples\""},
    {kInfoField, "UDP", "1", "Integer", "\"Unfiltered depth across samples\""},
    {kInfoField, "MQ", "1", "Float", "\"RMS mapping quality\""},
    {kInfoField, "RAW_MQ", "1", "Float", "\"Raw data for RMS mapping quality\""},
    {kInfoField, "QD", "1", "Float", "\"Variant Confidence/Quality by Depth\""},
    {kInfoField, "AS_MQ", "A", "Float", "\"Allele-specific RMS mapping quality\""},
    {kInfoField, "AS_RAW_MQ", "1", "String", "\"Allele-specific raw data for RMS mapping quality\""},
    {kInfoField, "AS_QD", "A", "Float", "\"Allele-specific variant Confidence/Quality by Depth\""},
    {kFormatField, "MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Four INFO rows, each with one value per record; this table has no FORMAT row.
const AnnotationDef gq_stat_annotation_defs[] = {
    {kInfoField, "CCC", "1", "Integer", "\"Number of called chromosomes\""},
    {kInfoField, "NCC", "1", "Integer", "\"Number of no-called samples\""},
    {kInfoField, "GQ_MEAN", "1", "Float", "\"Mean of all GQ values\""},
    {kInfoField, "GQ_STDDEV", "1", "Float", "\"Standard deviation of all GQ values\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Three INFO rows: two single-value Float fields, and AS_InbreedingCoeff with one value per ALT
// allele.
const AnnotationDef inbreeding_annotation_defs[] = {
    {kInfoField, "InbreedingCoeff", "1", "Float", "\"Inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared against the Hardy-Weinberg expectation\""},
    {kInfoField, "AS_InbreedingCoeff", "A", "Float", "\"Allele-specific inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared against the Hardy-Weinberg expectation\""},
    {kInfoField, "ExcessHet", "1", "Float", "\"Phred-scaled p-value for exact test of excess heterozygosity\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// A single INFO count row. Like every table here, it ends with an all-null row that readers stop
// at, so dropping that row would let a scan run past the array.
const AnnotationDef mq_zero_annotation_defs[] = {
    {kInfoField, "MQ0", "1", "Integer", "\"Number of MAPQ == 0 reads\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Twelve INFO rows in three groups: six single-value Floats, three allele-specific Floats with
// Number "A", and three AS_RAW_ Strings with Number "1", each of which holds all alleles in one
// text value.
const AnnotationDef rank_sum_annotation_defs[] = {
    {kInfoField, "BaseQRankSum", "1", "Float", "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {kInfoField, "ClippingRankSum", "1", "Float", "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases\""},
    {kInfoField, "MQRankSum", "1", "Float", "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {kInfoField, "ReadPosRankSum", "1", "Float", "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {kInfoField, "ReadPosEndDist", "1", "Float", "\"Mean distance from either end of read\""},
    {kInfoField, "NBQ", "1", "Float", "\"Mean Neighboring Base Quality, includes 5bp on both sides\""},
    {kInfoField, "AS_BaseQRankSum", "A", "Float", "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {kInfoField, "AS_MQRankSum", "A", "Float", "\"Allele-specific Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {kInfoField, "AS_ReadPosRankSum", "A", "Float", "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {kInfoField, "AS_RAW_BaseQRankSum", "1", "String", "\"Allele-specific raw data for Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {kInfoField, "AS_RAW_MQRankSum", "1", "String", "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {kInfoField, "AS_RAW_ReadPosRankSum", "1", "String", "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Five INFO rows and two FORMAT rows. SB has Number "4", a fixed count of four integers per
// sample, while SAC uses "." because its length depends on how many alleles the record has.
const AnnotationDef strand_bias_annotation_defs[] = {
    {kInfoField, "FS", "1", "Float", "\"Phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {kInfoField, "SOR", "1", "Float", "\"Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {kInfoField, "AS_FS", "A", "Float", "\"Allele-specific phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {kInfoField, "AS_SOR", "A", "Float", "\"Allele-specific Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {kInfoField, "AS_SB_TABLE", "1", "String", "\"Allele-specific forward/reverse read counts for strand bias tests\""},
    {kFormatField, "SB", "4", "Integer", "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias\""},
    {kFormatField, "SAC", ".", "Integer", "\"Number of reads on the forward and reverse strand supporting each allele (including reference)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Three INFO rows. RPA uses "R", one value per allele including REF, so a biallelic record carries
// two values. STR is a Flag with Number "0", so it is either present or absent and has no value.
const AnnotationDef tandem_repeat_annotation_defs[] = {
    {kInfoField, "RPA", "R", "Integer", "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {kInfoField, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {kInfoField, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// A single INFO Float row.
const AnnotationDef gc_content_annotation_defs[] = {
    {kInfoField, "GC", "1", "Float", "\"GC content around the variant\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Four FORMAT rows: MFRL uses "R" and the other three use "A". The DAradodevodu2 median table
// below reuses the same four IDs as INFO rows with different Numbers, so the two tables cannot be
// swapped for each other.
const AnnotationDef median_metrics_annotation_defs[] = {
    {kFormatField, "MBQ", "A", "Integer", "\"median base quality\""},
    {kFormatField, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {kFormatField, "MFRL", "R", "Integer", "\"median fragment length\""},
    {kFormatField, "MMQ", "A", "Integer", "\"median mapping quality\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Two FORMAT String rows, each with one value per sample.
const AnnotationDef phaser_annotation_defs[] = {
    {kFormatField, "PGT", "1", "String", "\"Physical phasing haplotype information, describing how the alternate alleles are phased in relation to one another\""},
    {kFormatField, "PID", "1", "String", "\"Physical phasing ID information, where each unique ID within a given sample (but not across samples) connects records within a phasing group\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// A single INFO Float row.
const AnnotationDef entropy_annotation_defs[] = {
    {kInfoField, "Entropy", "1", "Float", "\"Haplotype entropy\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// DP appears twice, once as INFO and once as FORMAT, and only the kind column tells the two rows
// apart. The same ID is also an INFO row in coverage_annotation_defs, with a different
// description.
const AnnotationDef daradodevodu2_coverage_annotation_defs[] = {
    {kInfoField, "DP", "1", "Integer", "\"Approximate read depth; some reads may have been filtered\""},
    {kFormatField, "DP", "1", "Integer", "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// One FORMAT row, AD, with one value per allele including REF. The same row text also appears in
// both depth-per-allele tables and in gene_edit_gt_annotation_defs.
const AnnotationDef daradodevodu2_allele_depth_annotation_defs[] = {
    {kFormatField, "AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Two FORMAT Float rows with Number "3", a fixed count of three values per sample whatever the
// number of alleles.
const AnnotationDef daradodevodu2_strand_artifact_annotation_defs[] = {
    {kFormatField, "SA_POST_PROB", "3", "Float", "\"posterior probabilities of the presence of strand artifact\""},
    {kFormatField, "SA_MAP_AF", "3", "Float", "\"MAP estimates of allele fraction given z\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Two FORMAT rows with one count per allele including REF, unlike the separate ALT_ and REF_ rows
// of tnhaplotyper_novo_oxog_read_counts_annotation_defs.
const AnnotationDef daradodevodu2_oxog_read_counts_annotation_defs[] = {
    {kFormatField, "F1R2", "R", "Integer", "\"Count of reads in F1R2 pair orientation supporting each allele\""},
    {kFormatField, "F2R1", "R", "Integer", "\"Count of reads in F2R1 pair orientation supporting each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Four INFO rows with the IDs of median_metrics_annotation_defs. Here MBQ, MFRL and MMQ use "R"
// and MPOS uses "A", so a biallelic record gets two MBQ values but one MPOS value.
const AnnotationDef daradodevodu2_median_metrics_annotation_defs[] = {
    {kInfoField, "MBQ", "R", "Integer", "\"median base quality\""},
    {kInfoField, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {kInfoField, "MFRL", "R", "Integer", "\"median fragment length\""},
    {kInfoField, "MMQ", "R", "Integer", "\"median mapping quality\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// One INFO row and one FORMAT row whose IDs match rows of strand_bias_annotation_defs. Their
// descriptions differ: both end with a period, and the AS_SB_TABLE one notes the "|" separator.
const AnnotationDef daradodevodu2_strand_bias_annotation_defs[] = {
    {kInfoField, "AS_SB_TABLE", "1", "String", "\"Allele-specific forward/reverse read counts for strand bias tests. Includes the reference and alleles separated by |.\""},
    {kFormatField, "SB", "4", "Integer", "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias.\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// One INFO row with one Float per ALT allele; only the Pairlux2 rows of annotation_tables point at
// this table.
const AnnotationDef pairlux2_tumor_normal_independence_annotation_defs[] = {
    {kInfoField, "ADFQ", "A", "Float", "\"Allele depth fisher test phred score\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Four INFO Float rows, each with one value per record.
const AnnotationDef tnhaplotyper_novo_position_in_read_annotation_defs[] = {
    {kInfoField, "MEDIAN_LEFT_OFFSET", "1", "Float", "\"Median of the number of bases between the left end of the tumor read and the variant\""},
    {kInfoField, "MEDIAN_RIGHT_OFFSET", "1", "Float", "\"Median of the number of bases between the variant and the right end of the tumor read\""},
    {kInfoField, "MAD_LEFT_OFFSET", "1", "Float", "\"Median absolute deviation of medians of the number of bases between the left end of the tumor read and the variant\""},
    {kInfoField, "MAD_RIGHT_OFFSET", "1", "Float", "\"Median absolute deviation of medians of the number of bases between the variant and the right end of the tumor read\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Five FORMAT rows with one value per sample: four integer counts and FOXOG, a Float fraction.
const AnnotationDef tnhaplotyper_novo_oxog_read_counts_annotation_defs[] = {
    {kFormatField, "ALT_F1R2", "1", "Integer", "\"Count of reads in F1R2 pair orientation supporting the alternate allele\""},
    {kFormatField, "ALT_F2R1", "1", "Integer", "\"Count of reads in F2R1 pair orientation supporting the alternate allele\""},
    {kFormatField, "FOXOG", "1", "Float", "\"Fraction of alt reads indicating OxoG error\""},
    {kFormatField, "REF_F1R2", "1", "Integer", "\"Count of reads in F1R2 pair orientation supporting the reference allele\""},
    {kFormatField, "REF_F2R1", "1", "Integer", "\"Count of reads in F2R1 pair orientation supporting the reference allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Six FORMAT Float rows with one value per sample. Their IDs are those of the single-value INFO
// rows of rank_sum_annotation_defs with a PS suffix added.
const AnnotationDef tnhaplotyper_novo_rank_sum_per_sample_annotation_defs[] = {
    {kFormatField, "BaseQRankSumPS", "1", "Float", "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities per sample\""},
    {kFormatField, "ClippingRankSumPS", "1", "Float", "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases per sample\""},
    {kFormatField, "MQRankSumPS", "1", "Float", "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities per sample\""},
    {kFormatField, "ReadPosRankSumPS", "1", "Float", "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias per sample\""},
    {kFormatField, "ReadPosEndDistPS", "1", "Float", "\"Mean distance from either end of read per sample\""},
    {kFormatField, "NBQPS", "1", "Float", "\"Mean Neighboring Base Quality, includes 5bp on both sides per sample\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// One FORMAT row with one integer per allele including REF.
const AnnotationDef tnhaplotyper_novo_base_qual_sum_per_allele_annotation_defs[] = {
    {kFormatField, "QSS", "R", "Integer", "\"Sum of base quality scores for each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// AD plus ReadHash, a String per ALT allele. The TNhaplotyper row of annotation_tables points at
// tnhaplotyper_depth_per_allele_annotation_defs instead, which has the AD row only.
const AnnotationDef tnhaplotyper_novo_depth_per_allele_annotation_defs[] = {
    {kFormatField, "AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {kFormatField, "ReadHash", "A", "String", "\"Unique IDs of reads supporting the alleles\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Row for row the same as tandem_repeat_annotation_defs, but kept as a separate array, so a change
// to one does not reach the other.
const AnnotationDef tnhaplotyper_novo_tandem_repeat_annotation_defs[] = {
    {kInfoField, "RPA", "R", "Integer", "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {kInfoField, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {kInfoField, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Four FORMAT rows and one INFO row, PV, with one value per ALT allele. It is the only table here
// that defines GT.
const AnnotationDef gene_edit_gt_annotation_defs[] = {
    {kFormatField, "GT", "1", "String", "\"Genotype\""},
    {kFormatField, "AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {kFormatField, "DP", "1", "Integer", "\"Read depth\""},
    {kFormatField, "ReadHash", "A", "String", "\"Unique IDs of reads supporting the alleles\""},
    {kInfoField, "PV", "A", "Float", "\"Fisher P-value for treat/mock samples\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// The AD row of tnhaplotyper_novo_depth_per_allele_annotation_defs, without the ReadHash row.
const AnnotationDef tnhaplotyper_depth_per_allele_annotation_defs[] = {
    {kFormatField, "AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Thirty-eight rows plus the all-null end row: twelve general tables with a null algo, then six
// for DAradodevodu2, six for TNhaplotyperNovoBase, seven for Pairlux2, six for TNhaplotyper and
// one for GeneEditEvaluator. Pairlux2's first six rows point at the DAradodevodu2 arrays, so
// editing one of those arrays changes both algos.
const AnnotationTableInfo annotation_tables[] = {
    {nullptr, "AlleleCountAnnotator", allele_count_annotation_defs},
    {nullptr, "CoverageAnnotator", coverage_annotation_defs},
    {nullptr, "GQStatAnnotator", gq_stat_annotation_defs},
    {nullptr, "InbreedingAnnotator", inbreeding_annotation_defs},
    {nullptr, "MQZeroAnnotator", mq_zero_annotation_defs},
    {nullptr, "RankSumAnnotator", rank_sum_annotation_defs},
    {nullptr, "StrandBiasAnnotator", strand_bias_annotation_defs},
    {nullptr, "TandemRepeatAnnotator", tandem_repeat_annotation_defs},
    {nullptr, "GCContentAnnotator", gc_content_annotation_defs},
    {nullptr, "MedianMetricsAnnotator", median_metrics_annotation_defs},
    {nullptr, "PhaserAnnotator", phaser_annotation_defs},
    {nullptr, "EntropyAnnotator", entropy_annotation_defs},
    {"DAradodevodu2", "CoverageAnnotator", daradodevodu2_coverage_annotation_defs},
    {"DAradodevodu2", "AlleleDepthAnnotator", daradodevodu2_allele_depth_annotation_defs},
    {"DAradodevodu2", "StrandArtifactAnnotator", daradodevodu2_strand_artifact_annotation_defs},
    {"DAradodevodu2", "OxoGReadCountsAnnotator", daradodevodu2_oxog_read_counts_annotation_defs},
    {"DAradodevodu2", "MedianMetricsAnnotator", daradodevodu2_median_metrics_annotation_defs},
    {"DAradodevodu2", "StrandBiasAnnotator", daradodevodu2_strand_bias_annotation_defs},
    {"TNhaplotyperNovoBase", "PositionInReadAnnotator", tnhaplotyper_novo_position_in_read_annotation_defs},
    {"TNhaplotyperNovoBase", "OxoGReadCountsAnnotator", tnhaplotyper_novo_oxog_read_counts_annotation_defs},
    {"TNhaplotyperNovoBase", "RankSumPerSampleAnnotator", tnhaplotyper_novo_rank_sum_per_sample_annotation_defs},
    {"TNhaplotyperNovoBase", "BaseQualSumPerAlleleAnnotator", tnhaplotyper_novo_base_qual_sum_per_allele_annotation_defs},
    {"TNhaplotyperNovoBase", "DepthPerAlleleAnnotator", tnhaplotyper_novo_depth_per_allele_annotation_defs},
    {"TNhaplotyperNovoBase", "TandemRepeatAnnotator", tnhaplotyper_novo_tandem_repeat_annotation_defs},
    {"Pairlux2", "CoverageAnnotator", daradodevodu2_coverage_annotation_defs},
    {"Pairlux2", "AlleleDepthAnnotator", daradodevodu2_allele_depth_annotation_defs},
    {"Pairlux2", "StrandArtifactAnnotator", daradodevodu2_strand_artifact_annotation_defs},
    {"Pairlux2", "OxoGReadCountsAnnotator", daradodevodu2_oxog_read_counts_annotation_defs},
    {"Pairlux2", "MedianMetricsAnnotator", daradodevodu2_median_metrics_annotation_defs},
    {"Pairlux2", "StrandBiasAnnotator", daradodevodu2_strand_bias_annotation_defs},
    {"Pairlux2", "TumorNormalIndependenceAnnotator", pairlux2_tumor_normal_independence_annotation_defs},
    {"TNhaplotyper", "PositionInReadAnnotator", tnhaplotyper_novo_position_in_read_annotation_defs},
    {"TNhaplotyper", "OxoGReadCountsAnnotator", tnhaplotyper_novo_oxog_read_counts_annotation_defs},
    {"TNhaplotyper", "RankSumPerSampleAnnotator", tnhaplotyper_novo_rank_sum_per_sample_annotation_defs},
    {"TNhaplotyper", "BaseQualSumPerAlleleAnnotator", tnhaplotyper_novo_base_qual_sum_per_allele_annotation_defs},
    {"TNhaplotyper", "DepthPerAlleleAnnotator", tnhaplotyper_depth_per_allele_annotation_defs},
    {"TNhaplotyper", "TandemRepeatAnnotator", tnhaplotyper_novo_tandem_repeat_annotation_defs},
    {"GeneEditEvaluator", "GEGTAnnotator", gene_edit_gt_annotation_defs},
    {nullptr, nullptr, nullptr},
};

}  // namespace talvoren
