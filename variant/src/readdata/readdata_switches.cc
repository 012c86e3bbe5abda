/*
 * Reads each environment switch of the read layer once into a function-local static, so every
 * later call returns the value seen at the first call. A namespace-scope initializer calls every
 * accessor, so that first call happens during static initialization. The VCF size switches go
 * through parse_size_switch, which falls back to the given default on any malformed or
 * out-of-range text.
 */
#include "readdata/readdata_switches.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/env_switch.h"

namespace talvoren {

const ReadCacheSettings& read_cache_settings() {
    static const ReadCacheSettings settings{env_int("MIN_FILL_SIZE", 0), env_int("MIN_SKIP_DIST", 8192)};
    return settings;
}

bool disable_bam_max_bin() {
    static const bool value = env_presence("disable_bam_max_bin");
    return value;
}

bool print_read_flag_mask() {
    static const bool value = env_presence("PRINT_READ_FLAG_MASK");
    return value;
}

// Presence alone decides between null and the text, so the result is null only when the variable
// is absent; otherwise it points into a static string that lives until exit.
const char* rs_grp() {
    static const bool set = env_presence("rs_grp");
    static const std::string text = env_string("rs_grp", "");
    return set ? text.c_str() : nullptr;
}

bool debug_multichunk() {
    static const bool value = env_presence("debug_multichunk");
    return value;
}

long dbg_amplicon_sw() {
    static const long value = env_int("dbg_amplicon_sw", 0);
    return value;
}

long cram_bai_query_merge() {
    static const long value = env_int("cram_bai_query_merge", 0);
    return value;
}

const CramRefSettings& cram_ref_settings() {
    static const CramRefSettings settings{
        env_int("cram_ref_cache_size", 16), env_int("cram_ref_cache_len_min", 16384),
        env_int("cram_ref_cache_total_len_max", 0), env_int("cram_dumpstat", 0), env_int("cram_ref_preload", 0)};
    return settings;
}

int32_t parse_size_switch(const char* text, int32_t fallback) {
    if (!text) return fallback;
    char* rest = nullptr;
    // errno is cleared first because strtoll sets it only on failure; ERANGE then rejects numbers
    // outside the range of long long.
    errno = 0;
    long long value = std::strtoll(text, &rest, 10);
    if (rest == text || errno == ERANGE || value <= 0) return fallback;
    int shift;
    switch (*rest) {
        case '\0': shift = 0; break;
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        default: return fallback;
    }
    // The limit is checked before shifting: "2048M" gives 2048 > INT32_MAX >> 20 = 2047, so the
    // fallback is returned; "3k" passes and becomes 3072.
    if (value > (INT32_MAX >> shift)) return fallback;
    value <<= shift;
    return (int32_t)value;
}

const VCFCacheSettings& vcf_cache_settings() {
    static const VCFCacheSettings settings{
        parse_size_switch(env_string("MAX_VCF_RECORD_SIZE", "").c_str(), 16 << 20),
        parse_size_switch(env_string("VCFCACHE_BLOCKSIZE", "").c_str(), 16384),
        parse_size_switch(env_string("VCFCACHE_MINSKIP", "").c_str(), 2000), env_presence("VCFCACHE_DUMPSTAT")};
    return settings;
}

int32_t vcf_max_len() {
    static const int32_t value = parse_size_switch(env_string("VCF_MAX_LEN", "").c_str(), 1 << 20);
    return value;
}

long vcf_merge_one_file_per_worker() {
    static const long value = env_int("vcf_merge_one_file_per_worker", 1);
    return value;
}

bool vcf_merge_skip_write() {
    static const bool value = env_presence("VcfMergeSkipWrite");
    return value;
}

namespace {
// Each accessor is called only to cache its value; the resulting bool is unused.
[[maybe_unused]] const bool read =
    (read_cache_settings(), disable_bam_max_bin(), print_read_flag_mask(), rs_grp(), debug_multichunk(),
     dbg_amplicon_sw(), cram_bai_query_merge(), cram_ref_settings(), vcf_cache_settings(), vcf_max_len(),
     vcf_merge_one_file_per_worker(), vcf_merge_skip_write(), true);
}  // namespace

}  // namespace talvoren
