/*
 * Builds the phaser's base code table and two separate but identical Phred weight tables as
 * function-local statics. All three are forced during static initialisation, so later calls only
 * read them.
 */
#include "algo/phaser/phaser_tables.h"

#include <algorithm>
#include <cmath>

#include "base/byte_code_table.h"

namespace talvoren {
namespace {

constexpr int kMaxWeightedQuality = 40;
constexpr int kMissingQuality = 255;

PhredWeights make_weights() {
    PhredWeights w{};
    // Weights rise tenfold per 10 quality points and stop rising at 40. So q 30 weighs 1000, and q
    // 50 weighs 10^4, the same as q 40.
    for (int q = 0; q < kMissingQuality; ++q) w[q] = std::pow(10.0, std::min(q, kMaxWeightedQuality) / 10.0);
    w[kMissingQuality] = 0;
    return w;
}

}  // namespace

const PhaserBaseCodes& phaser_base_codes() {
    static const PhaserBaseCodes codes{
        make_byte_code_table<uint8_t>(
            0, {{'\0', 4}, {'\1', 4}, {'\2', 4}, {'\3', 4}, {'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}}, false),
        {'A', 'C', 'G', 'T'}};
    return codes;
}

const PhredWeights& variant_phaser_phred_weights() {
    static const PhredWeights weights = make_weights();
    return weights;
}

const PhredWeights& read_phaser_phred_weights() {
    static const PhredWeights weights = make_weights();
    return weights;
}

namespace {
[[maybe_unused]] const bool built =
    (phaser_base_codes(), variant_phaser_phred_weights(), read_phaser_phred_weights(), true);
}  // namespace

}  // namespace talvoren
