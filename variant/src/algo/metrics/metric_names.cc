/*
 * Each accessor returns a reference to a function-local static vector built on its first call, and
 * the namespace-scope flag's initializer makes both first calls.
 */
#include "algo/metrics/metric_names.h"

namespace talvoren {

const std::vector<std::string>& gc_bias_levels() {
    static const std::vector<std::string> levels{"ALL_READS", "SAMPLE", "LIBRARY", "READ_GROUP"};
    return levels;
}

const std::vector<std::string>& sequence_artifact_bases() {
    static const std::vector<std::string> bases{"A", "C", "G", "T"};
    return bases;
}

namespace {
[[maybe_unused]] const bool built = (gc_bias_levels(), sequence_artifact_bases(), true);
}  // namespace

}  // namespace talvoren
