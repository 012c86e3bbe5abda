#pragma once
// Tables of variant phasing, built before main and only read afterwards.

#include <array>
#include <cstdint>

namespace talvoren {

// Byte -> base code: A 0, C 1, G 2, T 3 (upper case only); the byte values 0 to
// 3 map to 4; every other byte, N and lower case included, maps to 0 (counts as
// A); followed by the letters of codes 0 to 3.
struct PhaserBaseCodes {
    std::array<uint8_t, 256> code;
    std::array<char, 4> letter;  // "ACGT"
};
const PhaserBaseCodes& phaser_base_codes();

// Base quality q -> weight 10^(min(q, 40) / 10); quality 255 (missing) weighs 0.
// The variant phaser and the read phaser each keep one.
using PhredWeights = std::array<double, 256>;
const PhredWeights& variant_phaser_phred_weights();
const PhredWeights& read_phaser_phred_weights();

}  // namespace talvoren
