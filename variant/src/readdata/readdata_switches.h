#pragma once
// Environment switches of the read layer, read once at start-up; later changes
// of the environment have no effect.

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

}  // namespace talvoren
