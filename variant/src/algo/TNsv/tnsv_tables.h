#pragma once
// Tables and names of the short-read structural-variant modules, built before
// main and only read afterwards.

#include <cstdint>
#include <string>
#include <vector>

namespace talvoren {

// Byte -> base code: A/a 0, C/c 1, G/g 2, T/t 3, else -1.
const std::vector<int8_t>& tnsv_base_code_table();

// Eight bases packed two bits each (A 0, C 1, G 2, T 3; first base in the high
// bits) -> the packed reverse complement.
const std::vector<uint16_t>& tnsv_reverse_complement_table();
std::vector<uint16_t> buildReverseComplementTable();

// Keys of the evidence records (the solver keeps its own copy).
const std::vector<std::string>& tnsv_record_keys();

}  // namespace talvoren
