#pragma once
// Names of the germline variant model, built before main and only read afterwards.

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace talvoren {

// FILTER name of the records that the model rejects.
const std::string& dna_model_filter_name();
// The model's features, in model order (69; there is no "AD_1").
const std::vector<std::string>& dna_model_features();
// Interaction features.
const std::vector<std::string>& dna_model_interaction_features();
// Repeat-unit features.
const std::vector<std::string>& dna_model_repeat_unit_features();
// The eight names the model tests for membership.
const std::unordered_set<std::string>& dna_model_special_names();
// Evaluation metrics that training accepts -> factor applied to their value.
const std::unordered_map<std::string, int>& dna_model_training_metrics();

}  // namespace talvoren
