#pragma once
// Tables of duplicate marking, built before main and only read afterwards.

#include <array>
#include <cstdint>

namespace talvoren {

// Letter (below 128) -> BAM operation code of "MIDNSHP=XB" (0-9); -1 for any other.
const std::array<int8_t, 128>& dedup_cigar_table();

}  // namespace talvoren
