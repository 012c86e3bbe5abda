#pragma once
// VCF header definitions of the annotators: one row per INFO or FORMAT field an
// annotator writes. Each annotator builder carries its table and registers
// itself under the name of every row, in the INFO or the FORMAT registry as the
// row's kind says (not as the builder's other rows say).

#include <cstdint>

namespace talvoren {

enum : int32_t { kInfoField = 1, kFormatField = 2 };

struct AnnotationDef {
    int32_t kind;             // kInfoField or kFormatField
    const char* name;         // the field's ID
    const char* Number;       // "1", "3", "4", "A", "R", "0" or "."
    const char* Type;         // "Integer", "Float", "String" or "Flag"
    const char* Description;  // with its surrounding double quotes, ready for "Description="
};

// Tables end with a row whose name is null.

// General builders.
extern const AnnotationDef allele_count_annotation_defs[];
extern const AnnotationDef coverage_annotation_defs[];
extern const AnnotationDef gq_stat_annotation_defs[];
extern const AnnotationDef inbreeding_annotation_defs[];
extern const AnnotationDef mq_zero_annotation_defs[];
extern const AnnotationDef rank_sum_annotation_defs[];
extern const AnnotationDef strand_bias_annotation_defs[];
extern const AnnotationDef tandem_repeat_annotation_defs[];
extern const AnnotationDef gc_content_annotation_defs[];
extern const AnnotationDef median_metrics_annotation_defs[];
extern const AnnotationDef phaser_annotation_defs[];
extern const AnnotationDef entropy_annotation_defs[];

// Builders bound to DAradodevodu2; the builders bound to Pairlux2 use the same tables.
extern const AnnotationDef daradodevodu2_coverage_annotation_defs[];
extern const AnnotationDef daradodevodu2_allele_depth_annotation_defs[];
extern const AnnotationDef daradodevodu2_strand_artifact_annotation_defs[];
extern const AnnotationDef daradodevodu2_oxog_read_counts_annotation_defs[];
extern const AnnotationDef daradodevodu2_median_metrics_annotation_defs[];
extern const AnnotationDef daradodevodu2_strand_bias_annotation_defs[];

// The seventh builder bound to Pairlux2.
extern const AnnotationDef pairlux2_tumor_normal_independence_annotation_defs[];

// Builders bound to TNhaplotyperNovoBase, the caller inside Pairlux; the builders
// bound to TNhaplotyper use the same tables except for depth per allele.
extern const AnnotationDef tnhaplotyper_novo_position_in_read_annotation_defs[];
extern const AnnotationDef tnhaplotyper_novo_oxog_read_counts_annotation_defs[];
extern const AnnotationDef tnhaplotyper_novo_rank_sum_per_sample_annotation_defs[];
extern const AnnotationDef tnhaplotyper_novo_base_qual_sum_per_allele_annotation_defs[];
extern const AnnotationDef tnhaplotyper_novo_depth_per_allele_annotation_defs[];
extern const AnnotationDef tnhaplotyper_novo_tandem_repeat_annotation_defs[];

// The builder bound to GeneEditEvaluator.
extern const AnnotationDef gene_edit_gt_annotation_defs[];

// Depth per allele of TNhaplotyper: the AD row only.
extern const AnnotationDef tnhaplotyper_depth_per_allele_annotation_defs[];

// Every builder's table in registration order: the general builders, then
// those bound to DAradodevodu2, TNhaplotyperNovoBase, Pairlux2, TNhaplotyper
// and GeneEditEvaluator. Ends with a row whose defs is null.
struct AnnotationTableInfo {
    const char* algo;        // class the builder is bound to; null for a general builder
    const char* annotator;   // annotator class
    const AnnotationDef* defs;
};
extern const AnnotationTableInfo annotation_tables[];

}  // namespace talvoren
