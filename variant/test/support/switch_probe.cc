// Prints every environment switch as its owning module read it at start-up,
// one "name=value" line each. With the argument "reread" it then changes every
// switch variable in its own environment and prints them all again.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/assembler/smithwaterman.h"
#include "algo/dedup/umi_context_switches.h"
#include "algo/umi/umi_switches.h"
#include "readdata/readdata_switches.h"

namespace {

using namespace talvoren;

void print_switches() {
    // Each value is fetched through its module's accessor, so a second call after the environment
    // has changed shows whether the module reads its switches again or keeps what it read at
    // start-up.
    const auto& ctx = umi_context_switches();
    printf("debug_local_realign=%d\n", ctx.debug_local_realign);
    printf("skip_group_index=%ld\n", ctx.skip_group_index);
    printf("debug_tag_match(context)=%d\n", ctx.debug_tag_match);
    printf("model_locus_min_depth(600)=%ld\n", model_locus_min_depth(false));
    printf("dbg_amplicon_sw=%ld\n", dbg_amplicon_sw());
    const auto& umi = umi_switches();
    printf("gs_tag=%s\n", umi.group_size_tag.c_str());
    printf("debug_polish_sc=%d\n", umi.debug_polish_soft_clips);
    printf("debug_tag_match(grouping)=%d\n", umi.debug_tag_match);
    printf("swdbg=%d\n", SMITHWATERMAN::switches().swdbg);
    printf("stitch=%d\n", SMITHWATERMAN::switches().stitch);
    printf("disable_bam_max_bin=%d\n", disable_bam_max_bin());
    printf("cram_bai_query_merge=%ld\n", cram_bai_query_merge());
    const auto& cram = cram_ref_settings();
    printf("cram_ref_cache_size=%ld\n", cram.cache_size);
    printf("cram_ref_cache_len_min=%ld\n", cram.cache_len_min);
    printf("cram_ref_cache_total_len_max=%ld\n", cram.cache_total_len_max);
    printf("cram_dumpstat=%ld\n", cram.dumpstat);
    printf("cram_ref_preload=%ld\n", cram.preload);
    printf("MIN_FILL_SIZE=%ld\n", read_cache_settings().min_fill_size);
    printf("MIN_SKIP_DIST=%ld\n", read_cache_settings().min_skip_dist);
    const auto& vcf = vcf_cache_settings();
    printf("MAX_VCF_RECORD_SIZE=%d\n", vcf.max_record_size);
    printf("VCFCACHE_BLOCKSIZE=%d\n", vcf.block_size);
    printf("VCFCACHE_MINSKIP=%d\n", vcf.min_skip);
    printf("VCFCACHE_DUMPSTAT=%d\n", vcf.dump_stat);
    printf("VCF_MAX_LEN=%d\n", vcf_max_len());
    printf("vcf_merge_one_file_per_worker=%ld\n", vcf_merge_one_file_per_worker());
    printf("VcfMergeSkipWrite=%d\n", vcf_merge_skip_write());
}

}  // namespace

// The first block is printed before the environment is touched, so it shows only what the process
// inherited.
int main(int argc, char** argv) {
    print_switches();
    // Only the exact argument "reread" starts the second pass; any other argument, or none, prints
    // one block and exits with status 0.
    if (argc > 1 && strcmp(argv[1], "reread") == 0) {
        for (const char* name :
             {"debug_local_realign", "skip_group_index", "debug_tag_match", "model_locus_min_depth",
              "dbg_amplicon_sw", "gs_tag", "debug_polish_sc", "swdbg", "stitch", "disable_bam_max_bin",
              "cram_bai_query_merge", "cram_ref_cache_size", "cram_ref_cache_len_min",
              "cram_ref_cache_total_len_max", "cram_dumpstat", "cram_ref_preload", "MIN_FILL_SIZE",
              "MIN_SKIP_DIST", "MAX_VCF_RECORD_SIZE", "VCFCACHE_BLOCKSIZE", "VCFCACHE_MINSKIP",
              "VCFCACHE_DUMPSTAT", "VCF_MAX_LEN", "vcf_merge_one_file_per_worker", "VcfMergeSkipWrite"}) {
            // Toggling makes every switch leave the state the test started it in: a variable that
            // was set is removed, one that was unset gets "77", so a second block equal to the
            // first points to values kept from start-up.
            if (getenv(name))
                unsetenv(name);
            else
                setenv(name, "77", 1);
        }
        // The "--" line splits the output into two blocks that a test can compare line by line.
        printf("--\n");
        print_switches();
    }
    return 0;
}
