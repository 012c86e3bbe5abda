#pragma once
// Names of base quality recalibration, built before main and only read afterwards.

#include <string>
#include <unordered_map>
#include <vector>

namespace talvoren {

// A read group is keyed by "PU" + its platform unit when it has one, else "RG" + its ID.
extern const char* const kQcalPlatformUnitKeyPrefix;
extern const char* const kQcalReadGroupKeyPrefix;

// The tables of the recalibration report, in report order.
const std::vector<std::string>& qcal_report_table_names();

// Sequencing platform name (a read group's PL, case-sensitive) -> platform code.
using PlatformMap = std::unordered_map<std::string, int>;
const PlatformMap& qcal_platform_map();
PlatformMap make_platform_map();

}  // namespace talvoren
