#pragma once
// Names of the read metrics, built before main and only read afterwards.

#include <string>
#include <vector>

namespace talvoren {

// Accumulation levels of the GC-bias metrics.
const std::vector<std::string>& gc_bias_levels();
// Base names of the sequence-artifact metrics: "A", "C", "G", "T".
const std::vector<std::string>& sequence_artifact_bases();

}  // namespace talvoren
