/*
 * Holds the fixed names of recalibration as function-local statics, built during this file's
 * static initialisation: the report tables in order and the platform name map.
 */
#include "algo/qcal/qcal_names.h"

namespace talvoren {

const char* const kQcalPlatformUnitKeyPrefix = "PU";
const char* const kQcalReadGroupKeyPrefix = "RG";

const std::vector<std::string>& qcal_report_table_names() {
    static const std::vector<std::string> names{"Arguments", "Quantized", "RecalTable0", "RecalTable1",
                                                "RecalTable2"};
    return names;
}

// Aliases share a code: ILLUMINA, SLX, SOLEXA and ELEMENT all map to 0. Lookups must match
// exactly, so lower-case names are absent.
PlatformMap make_platform_map() {
    // No platform has the code 4 or 7.
    return {{"ILLUMINA", 0}, {"SLX", 0},     {"SOLEXA", 0},     {"ELEMENT", 0},   {"SOLID", 1},
            {"PACBIO", 2},   {"COMPLETE", 3}, {"DNBSEQ", 3},     {"LS454", 5},     {"454", 5},
            {"IONTORRENT", 6}, {"CAPILLARY", 8}, {"HELICOS", 9}};
}

const PlatformMap& qcal_platform_map() {
    static const PlatformMap map = make_platform_map();
    return map;
}

namespace {
[[maybe_unused]] const bool built = (qcal_report_table_names(), qcal_platform_map(), true);
}  // namespace

}  // namespace talvoren
