/*
 * Runs a separate probe program and checks how the environment switches of several modules are
 * read: their defaults when unset, how each kind of value is parsed, and that values stay fixed
 * once the process has started. probe launches the program with a given environment and extra
 * arguments. A nonzero exit fails the test, and probe returns whatever the program printed. Each
 * test then compares that text whole against expected name=value lines, so the probe's print order
 * is part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_util.h"

namespace talvoren {
namespace {

// Runs the probe, which prints every switch as its module read it at start-up.
std::string probe(const std::vector<std::string>& env, const std::vector<std::string>& args = {}) {
    // argv[0] is the probe's path from the build; the caller's arguments follow it.
    std::vector<std::string> argv{TALVOREN_SWITCH_PROBE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    test::CommandResult r = test::run_command(argv, env);
    // On a nonzero exit the probe's standard error is shown, and the output is still returned so
    // the caller's comparison reports too.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The whole output for an empty environment, in the probe's print order. Adding, removing or
// reordering a switch in the probe changes this string. debug_tag_match prints two lines, one per
// parenthesised reader, and the next test shows that one variable sets both.
const char* const kDefaults =
    "debug_local_realign=0\n"
    "skip_group_index=0\n"
    "debug_tag_match(context)=0\n"
    "model_locus_min_depth(600)=600\n"
    "dbg_amplicon_sw=0\n"
    "gs_tag=XZ\n"
    "debug_polish_sc=0\n"
    "debug_tag_match(grouping)=0\n"
    "swdbg=0\n"
    "stitch=1\n"
    "disable_bam_max_bin=0\n"
    "cram_bai_query_merge=0\n"
    "cram_ref_cache_size=16\n"
    "cram_ref_cache_len_min=16384\n"
    "cram_ref_cache_total_len_max=0\n"
    "cram_dumpstat=0\n"
    "cram_ref_preload=0\n"
    "MIN_FILL_SIZE=0\n"
    "MIN_SKIP_DIST=8192\n"
    "MAX_VCF_RECORD_SIZE=16777216\n"
    "VCFCACHE_BLOCKSIZE=16384\n"
    "VCFCACHE_MINSKIP=2000\n"
    "VCFCACHE_DUMPSTAT=0\n"
    "VCF_MAX_LEN=1048576\n"
    "vcf_merge_one_file_per_worker=1\n"
    "VcfMergeSkipWrite=0\n";

// An empty environment must give exactly the default listing above.
TEST(EnvSwitch, DefaultsWhenUnset) { EXPECT_EQ(probe({}), kDefaults); }

// Each switch is set here to a value that shows one parsing rule, and some are set to values that
// differ from their defaults.
TEST(EnvSwitch, ValuesAreReadInTheirForms) {
    // Presence switches count an empty value as set; integers take the leading
    // digits (none: 0); strings are used as they are.
    const std::string out = probe({"debug_local_realign=", "skip_group_index=3x", "debug_tag_match=",
                                   "model_locus_min_depth=250", "dbg_amplicon_sw=2", "gs_tag=GS",
                                   "debug_polish_sc=0", "swdbg=1", "stitch=", "disable_bam_max_bin=",
                                   "cram_bai_query_merge=1", "cram_ref_cache_size=4",
                                   "cram_ref_cache_len_min=100", "cram_ref_cache_total_len_max=1000000",
                                   "cram_dumpstat=1", "cram_ref_preload=2", "MIN_FILL_SIZE=500",
                                   "MIN_SKIP_DIST=abc", "MAX_VCF_RECORD_SIZE=2m", "VCFCACHE_BLOCKSIZE=5x",
                                   "VCFCACHE_MINSKIP=3000", "VCFCACHE_DUMPSTAT=", "VCF_MAX_LEN=2k",
                                   "vcf_merge_one_file_per_worker=no", "VcfMergeSkipWrite="});
    // Traced values: skip_group_index=3x gives 3, but VCFCACHE_BLOCKSIZE=5x keeps its default
    // 16384. MAX_VCF_RECORD_SIZE=2m gives 2097152 (2*1024*1024) and VCF_MAX_LEN=2k gives 2048, so
    // those two accept a k or m suffix. MIN_SKIP_DIST=abc gives 0. debug_polish_sc=0 still prints
    // 1 because only presence counts. stitch= turns a default of 1 into 0, and
    // vcf_merge_one_file_per_worker=no gives 0.
    EXPECT_EQ(out,
              "debug_local_realign=1\n"
              "skip_group_index=3\n"
              "debug_tag_match(context)=1\n"
              "model_locus_min_depth(600)=250\n"
              "dbg_amplicon_sw=2\n"
              "gs_tag=GS\n"
              "debug_polish_sc=1\n"
              "debug_tag_match(grouping)=1\n"
              "swdbg=1\n"
              "stitch=0\n"
              "disable_bam_max_bin=1\n"
              "cram_bai_query_merge=1\n"
              "cram_ref_cache_size=4\n"
              "cram_ref_cache_len_min=100\n"
              "cram_ref_cache_total_len_max=1000000\n"
              "cram_dumpstat=1\n"
              "cram_ref_preload=2\n"
              "MIN_FILL_SIZE=500\n"
              "MIN_SKIP_DIST=0\n"
              "MAX_VCF_RECORD_SIZE=2097152\n"
              "VCFCACHE_BLOCKSIZE=16384\n"
              "VCFCACHE_MINSKIP=3000\n"
              "VCFCACHE_DUMPSTAT=1\n"
              "VCF_MAX_LEN=2048\n"
              "vcf_merge_one_file_per_worker=0\n"
              "VcfMergeSkipWrite=1\n");
}

// Given the reread argument, the probe prints the switches twice with a "--" line between them.
// Both halves must match, once for an empty environment and once for one that sets string, integer
// and presence switches.
TEST(EnvSwitch, LaterChangesOfTheEnvironmentHaveNoEffect) {
    for (const std::vector<std::string>& env :
         {std::vector<std::string>{}, std::vector<std::string>{"MIN_SKIP_DIST=5", "gs_tag=AB", "stitch=0",
                                                               "debug_tag_match=1", "model_locus_min_depth=9"}}) {
        const std::string out = probe(env, {"reread"});
        // The separator is three bytes, so cut + 3 is where the second listing starts.
        const auto cut = out.find("--\n");
        // With no separator the probe did not do a second pass; the whole output is shown for
        // diagnosis.
        ASSERT_NE(cut, std::string::npos) << out;
        EXPECT_EQ(out.substr(0, cut), out.substr(cut + 3));
    }
}

}  // namespace
}  // namespace talvoren
