#include "readdata/readdata_switches.h"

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

namespace {
[[maybe_unused]] const bool read = (read_cache_settings(), disable_bam_max_bin(), print_read_flag_mask(), rs_grp(), debug_multichunk(),
                                    dbg_amplicon_sw(),
                                    cram_bai_query_merge(), cram_ref_settings(), true);
}  // namespace

}  // namespace talvoren
