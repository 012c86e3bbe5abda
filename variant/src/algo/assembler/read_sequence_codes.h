#pragma once
// Base codes and letters of the assembly graphs' read-sequence lists.

#include <array>
#include <cstdint>
#include <string>

namespace talvoren::GRAPH {

constexpr char BASE_A = 'A';
constexpr char BASE_C = 'C';
constexpr char BASE_G = 'G';
constexpr char BASE_T = 'T';
constexpr char BASE_N = 'N';
constexpr char BASE_D = 'D';
constexpr char BASE_Z = 'Z';

// Byte -> code, on the byte with bit 5 cleared (lower case folds to upper
// case): A 0, C 1, G 2, T 3, Z 5, anything else 4. Built before main.
const std::array<int32_t, 256>& readSequenceBaseCodes();

// The module's empty string constant.
const std::string& emptyString();

}  // namespace talvoren::GRAPH
