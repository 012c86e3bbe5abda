#pragma once
// Process-wide constants of the copy-number module, built before main.

#include <list>
#include <string>
#include <vector>

namespace talvoren {

class BrentOptimizer;
class MTRandom;

// The module's tag.
const std::string& cnv_tag();

// Data-set paths of the panel-of-normals HDF5 file: each group path, and the
// group path followed by its member name.
struct PanelOfNormalsPaths {
    std::string version, targets, raw_targets, log_normals_targets, target_factors, target_variances,
        fnt_control_matrix, log_normals, log_normals_pinv, log_normals_singular_values, reduced_pon,
        reduced_pon_pinv, num_target_cols;  // the group paths, e.g. "/version"
    std::string version_values, target_factors_values, num_target_cols_values;  // + "/values"
    std::string targets_block0_values, raw_targets_block0_values, log_normals_targets_block0_values,
        target_variances_block0_values, fnt_control_matrix_block0_values, log_normals_block0_values,
        log_normals_pinv_block0_values, log_normals_singular_values_block0_values, reduced_pon_block0_values,
        reduced_pon_pinv_block0_values;  // + "/block0_values"
    std::string raw_targets_index, target_factors_index;  // + "/index"
    std::string fnt_control_matrix_axis0;                 // + "/axis0"
    std::string log_normals_block0_items;                 // + "/block0_items"
    std::string reduced_pon_axis1;                        // + "/axis1"
};
const PanelOfNormalsPaths& panel_of_normals_paths();

// The module's generator (seeded with 25) and optimizer settings {1000, 0.001,
// 0.001}; used by one thread at a time from the done steps.
MTRandom& cnv_random();
BrentOptimizer& cnv_brent_optimizer();

// The module's list and vector, empty after start-up.
std::list<std::string>& cnv_list();
std::vector<std::string>& cnv_vector();

}  // namespace talvoren
