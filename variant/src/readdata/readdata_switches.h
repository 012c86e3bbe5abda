#pragma once
// Environment switches of the read layer, read once at start-up; later changes
// of the environment have no effect.

#include <cstdint>

namespace talvoren {

// Region read cache.
struct ReadCacheSettings {
    long min_fill_size;  // MIN_FILL_SIZE (0): each load reaches at least this far past the old end
    long min_skip_dist;  // MIN_SKIP_DIST (8192): a window starting closer than this past the
                         // loaded end is loaded by reading on from that end
};
const ReadCacheSettings& read_cache_settings();

// disable_bam_max_bin set: the BAM index builder writes no pseudo-bin 37450.
bool disable_bam_max_bin();

// PRINT_READ_FLAG_MASK set: apply_read_flag_mask prints the mask it returns.
bool print_read_flag_mask();

// rs_grp: the grouping of merged read streams ("G" or "G/F"); null when unset.
const char* rs_grp();

// debug_multichunk set: the chunk merge writes its chunk index and keeps its inputs.
bool debug_multichunk();

// dbg_amplicon_sw non-zero: primer trimming prints its alignments and new CIGARs.
long dbg_amplicon_sw();

// cram_bai_query_merge non-zero: a CRAM region query keeps only its first chunk, open-ended.
long cram_bai_query_merge();

// Settings of the CRAM reference cache, each from its variable when set.
struct CramRefSettings {
    long cache_size;           // cram_ref_cache_size (16): most references cached
    long cache_len_min;        // cram_ref_cache_len_min (16384): the cache's length threshold
    long cache_total_len_max;  // cram_ref_cache_total_len_max (0): limit on the cached length
    long dumpstat;             // cram_dumpstat (0): non-zero prints statistics at exit
    long preload;              // cram_ref_preload (0)
};
const CramRefSettings& cram_ref_settings();

// Settings of the indexed VCF reader. Sizes are bytes or bases; each variable
// holds a decimal number above 0, optionally followed by K, M or G (either
// case, powers of 1024); anything else, or a value above 2^31 - 1, gives the
// default.
struct VCFCacheSettings {
    int32_t max_record_size;  // MAX_VCF_RECORD_SIZE (16 MiB): longest line a reader accepts
    int32_t block_size;       // VCFCACHE_BLOCKSIZE (16384): default size of a cache block
    int32_t min_skip;         // VCFCACHE_MINSKIP (2000): forward gap in bases read through, not sought
    bool dump_stat;           // VCFCACHE_DUMPSTAT set: statistics line when a reader closes
};
const VCFCacheSettings& vcf_cache_settings();

// VCF_MAX_LEN (1 MiB, same form as above): line stores of the sorted-piece
// readers and of the sorter; one line, newline included, must be shorter.
int32_t vcf_max_len();

// vcf_merge_one_file_per_worker (1 when unset; leading digits, none: 0): 0
// gives every sorted piece of a worker's line buffer a file of its own.
long vcf_merge_one_file_per_worker();

// VcfMergeSkipWrite set (any value): the piece merge writes no records.
bool vcf_merge_skip_write();

// The size form above: `text` (may be null) read as a byte count, `fallback`
// when it is missing, not above 0, has another suffix or exceeds 2^31 - 1.
int32_t parse_size_switch(const char* text, int32_t fallback);

}  // namespace talvoren
