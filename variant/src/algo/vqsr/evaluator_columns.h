#pragma once
// Report columns of the variant evaluator modules and the states of its
// stratifiers, built before main and only read afterwards.

#include <string>
#include <vector>

namespace talvoren {

// One column of an evaluator's report table.
struct EvaluatorColumn {
    std::string name;
    std::string format;       // printf format of the column's values
    std::string description;  // empty
};
using EvaluatorColumns = std::vector<EvaluatorColumn>;

const EvaluatorColumns& comp_overlap_columns();
const EvaluatorColumns& count_variants_columns();
const EvaluatorColumns& indel_length_histogram_columns();
const EvaluatorColumns& indel_summary_columns();
const EvaluatorColumns& multiallelic_summary_columns();
const EvaluatorColumns& titv_variant_evaluator_columns();
const EvaluatorColumns& validation_report_columns();
const EvaluatorColumns& variant_summary_columns();

// States of the expression stratifier ({"none"}) and the novelty stratifier.
const std::vector<std::string>& expression_stratifier_states();
const std::vector<std::string>& novelty_stratifier_states();

}  // namespace talvoren
