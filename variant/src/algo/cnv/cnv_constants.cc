/*
 * Builds the copy-number module's process-wide objects: the tag, the panel-of-normals data-set
 * paths, a seeded generator, an optimizer, and an empty list and vector. Each lives in a
 * function-local static reached through its accessor. A namespace-scope flag calls every accessor
 * during static initialization, so all of them exist before main. The generator and the optimizer
 * stay mutable and are shared by every caller.
 */
#include "algo/cnv/cnv_constants.h"

#include "algo/cnv/mt_random.h"
#include "algo/onco/brent_optimizer.h"

namespace talvoren {
namespace {

// Fixed seed, so every run draws the same stream from cnv_random().
constexpr int kRandomSeed = 25;

// The group paths are set first because the member paths below are built by appending to them;
// e.g. "/targets" plus "/block0_values" gives "/targets/block0_values".
PanelOfNormalsPaths make_paths() {
    PanelOfNormalsPaths p;
    p.version = "/version";
    p.targets = "/targets";
    p.raw_targets = "/raw_targets";
    p.log_normals_targets = "/log_normals_targets";
    p.target_factors = "/target_factors";
    p.target_variances = "/target_variances";
    p.fnt_control_matrix = "/fnt_control_matrix";
    p.log_normals = "/log_normals";
    p.log_normals_pinv = "/log_normals_pinv";
    p.log_normals_singular_values = "/log_normals_singular_values";
    p.reduced_pon = "/reduced_pon";
    p.reduced_pon_pinv = "/reduced_pon_pinv";
    p.num_target_cols = "/num_target_cols";

    const std::string values = "/values", block0_values = "/block0_values", index = "/index";
    p.version_values = p.version + values;
    p.target_factors_values = p.target_factors + values;
    p.num_target_cols_values = p.num_target_cols + values;
    p.targets_block0_values = p.targets + block0_values;
    p.raw_targets_block0_values = p.raw_targets + block0_values;
    p.log_normals_targets_block0_values = p.log_normals_targets + block0_values;
    p.target_variances_block0_values = p.target_variances + block0_values;
    p.fnt_control_matrix_block0_values = p.fnt_control_matrix + block0_values;
    p.log_normals_block0_values = p.log_normals + block0_values;
    p.log_normals_pinv_block0_values = p.log_normals_pinv + block0_values;
    p.log_normals_singular_values_block0_values = p.log_normals_singular_values + block0_values;
    p.reduced_pon_block0_values = p.reduced_pon + block0_values;
    p.reduced_pon_pinv_block0_values = p.reduced_pon_pinv + block0_values;
    p.raw_targets_index = p.raw_targets + index;
    p.target_factors_index = p.target_factors + index;
    p.fnt_control_matrix_axis0 = p.fnt_control_matrix + "/axis0";
    p.log_normals_block0_items = p.log_normals + "/block0_items";
    p.reduced_pon_axis1 = p.reduced_pon + "/axis1";
    return p;
}

}  // namespace

const std::string& cnv_tag() {
    static const std::string tag = "CNV";
    return tag;
}

const PanelOfNormalsPaths& panel_of_normals_paths() {
    static const PanelOfNormalsPaths paths = make_paths();
    return paths;
}

// Returns one shared generator; each draw advances it, so values depend on the order of calls
// across the whole run.
MTRandom& cnv_random() {
    static MTRandom random(kRandomSeed);
    return random;
}

BrentOptimizer& cnv_brent_optimizer() {
    static BrentOptimizer optimizer(1000, 0.001, 0.001);
    return optimizer;
}

std::list<std::string>& cnv_list() {
    static std::list<std::string> list;
    return list;
}

std::vector<std::string>& cnv_vector() {
    static std::vector<std::string> vector;
    return vector;
}

namespace {
// Calls every accessor once during this file's static initialization; the comma expression
// discards the references and yields true.
[[maybe_unused]] const bool built = (cnv_tag(), panel_of_normals_paths(), cnv_random(), cnv_brent_optimizer(),
                                     cnv_list(), cnv_vector(), true);
}  // namespace

}  // namespace talvoren
