#include "algo/umi/umi_tables.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "base/byte_code_table.h"

namespace talvoren {
namespace {

constexpr uint32_t kShuffleSeed = 41777;

// A uniform integer in [0, max] from a 32-bit generator: outputs at or above the
// largest multiple of max + 1 are drawn again. Written out so that the draws are
// the same with every standard library.
uint32_t uniform(std::mt19937& generator, uint32_t max) {
    const uint64_t range = static_cast<uint64_t>(max) + 1;
    const uint64_t scale = 0xFFFFFFFFull / range;
    const uint64_t limit = range * scale;
    uint64_t x;
    do {
        x = generator();
    } while (x >= limit);
    return static_cast<uint32_t>(x / scale);
}

// Shuffles 0..n-1 with a fresh generator, placing two positions per draw where
// the range allows it.
std::vector<int32_t> permutation(int n) {
    std::vector<int32_t> p(n);
    std::iota(p.begin(), p.end(), 0);
    std::mt19937 generator(kShuffleSeed);
    int i = 1;
    if (n % 2 == 0) {
        std::swap(p[1], p[uniform(generator, 1)]);
        i = 2;
    }
    for (; i < n; i += 2) {
        const uint32_t span = static_cast<uint32_t>(i) + 2;
        const uint32_t x = uniform(generator, (static_cast<uint32_t>(i) + 1) * span - 1);
        std::swap(p[i], p[x / span]);
        std::swap(p[i + 1], p[x % span]);
    }
    return p;
}

std::array<int64_t, 21> make_factorials() {
    std::array<int64_t, 21> f{};
    f[0] = 1;
    for (int n = 1; n <= 20; ++n) f[n] = f[n - 1] * n;
    return f;
}

}  // namespace

ShufflePermutations initShufflePermutations() {
    ShufflePermutations table{};
    for (int n = 2; n <= 256; ++n) {
        const std::vector<int32_t> p = permutation(n);
        std::copy_n(p.begin(), std::min(n, 8), table[n - 1].begin());
    }
    return table;
}

const UmiBaseCodes& umi_base_codes() {
    static const UmiBaseCodes codes{
        make_byte_code_table<uint8_t>(4, {{'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}}, false), {'A', 'C', 'G', 'T'}};
    return codes;
}

const std::array<int64_t, 21>& umi_factorial_table() {
    static const auto table = make_factorials();
    return table;
}

const ShufflePermutations& umi_shuffle_permutations() {
    static const ShufflePermutations table = initShufflePermutations();
    return table;
}

namespace {
[[maybe_unused]] const bool built = (umi_base_codes(), umi_factorial_table(), umi_shuffle_permutations(), true);
}  // namespace

}  // namespace talvoren
