#pragma once
// Tables of the UMI error models, consensus and grouping, built before main and
// only read afterwards.

#include <array>
#include <cstdint>

namespace talvoren {

// Byte -> base code, upper case only: A 0, C 1, G 2, T 3, anything else 4;
// followed by the letters of codes 0 to 3.
struct UmiBaseCodes {
    std::array<uint8_t, 256> code;
    std::array<char, 4> letter;  // "ACGT"
};
const UmiBaseCodes& umi_base_codes();

// n! for n = 0 to 20 (20! is the largest that fits in 64 bits).
const std::array<int64_t, 21>& umi_factorial_table();

// Row n - 1 (n = 2..256) holds the first min(n, 8) elements of a fixed random
// permutation of 0..n-1, zeros after them; row 0 is all zero. The same in every run.
using ShufflePermutations = std::array<std::array<int32_t, 8>, 256>;
const ShufflePermutations& umi_shuffle_permutations();
ShufflePermutations initShufflePermutations();

}  // namespace talvoren
