#pragma once
// Tables and constants of the long-read structural-variant caller, built before
// main and only read afterwards.

#include <array>
#include <cstdint>
#include <string>

namespace talvoren {

// The algo's name, the prefix of the module's messages.
const std::string& long_read_sv_name();
// Byte -> code of "ACGTND": A/a 0, C/c 1, G/g 2, T/t 3, N/n 4, D/d 5, else 4 (N).
const std::array<uint8_t, 256>& long_read_sv_base_code_table();
// Letter (below 128) -> BAM operation code of "MIDNSHP=XB" (0-9); -1 for any other.
const std::array<int8_t, 128>& long_read_sv_cigar_table();

}  // namespace talvoren
