/*
 * Pins fixed values of the CNV module: the MT19937 stream for seed 25, the module's shared random
 * instance, the Brent optimizer's limits, the panel-of-normals dataset paths, the module tag, and
 * two containers that start empty.
 */
#include <gtest/gtest.h>

#include "algo/cnv/cnv_constants.h"
#include "algo/cnv/mt_random.h"
#include "algo/onco/brent_optimizer.h"

namespace talvoren {
namespace {

// Expected draws of seed 25 from an independent implementation of the
// congruential seeding and MT19937 (draws 0, 1, 2, 623, 624 and 999).
TEST(CnvConstants, RandomStreamOfSeed25) {
    MTRandom random(25);
    // A thousand draws run past the 624-word state, so the regeneration step is exercised as well
    // as the first block.
    double draws[1000];
    for (double& d : draws) d = random.uniform();
    // EXPECT_EQ on doubles demands bit-exact equality, so any change in how the 32-bit output is
    // scaled to a double fails.
    EXPECT_EQ(draws[0], 0.4161184262484312);
    EXPECT_EQ(draws[1], 0.6947636536788195);
    EXPECT_EQ(draws[2], 0.1488006366416812);
    EXPECT_EQ(draws[623], 0.009725214447826147);
    EXPECT_EQ(draws[624], 0.5367471859790385);  // after the second twist
    EXPECT_EQ(draws[999], 0.7796820614021271);
    // The shared instance's first draw must equal draw 0 of a fresh seed-25 generator. This holds
    // only if nothing in the process has drawn from it before.
    EXPECT_EQ(cnv_random().uniform(), 0.4161184262484312);  // the module's instance, seeded with 25
}

TEST(CnvConstants, OptimizerAndPaths) {
    const BrentOptimizer& b = cnv_brent_optimizer();
    EXPECT_EQ(b.max_iterations, 1000);
    // The relative and absolute thresholds are both 0.001.
    EXPECT_EQ(b.relative_threshold, 0.001);
    EXPECT_EQ(b.absolute_threshold, 0.001);
    const PanelOfNormalsPaths& p = panel_of_normals_paths();
    EXPECT_EQ(p.version_values, "/version/values");
    EXPECT_EQ(p.log_normals_block0_items, "/log_normals/block0_items");
    EXPECT_EQ(p.reduced_pon_axis1, "/reduced_pon/axis1");
    EXPECT_EQ(p.fnt_control_matrix_axis0, "/fnt_control_matrix/axis0");
    EXPECT_EQ(p.raw_targets_index, "/raw_targets/index");
    EXPECT_EQ(p.log_normals_singular_values_block0_values, "/log_normals_singular_values/block0_values");
    EXPECT_EQ(cnv_tag(), "CNV");
    // Both containers must be empty when the module is loaded.
    EXPECT_TRUE(cnv_list().empty());
    EXPECT_TRUE(cnv_vector().empty());
}

}  // namespace
}  // namespace talvoren
