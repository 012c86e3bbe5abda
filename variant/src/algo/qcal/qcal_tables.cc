/*
 * Builds the lookup tables of recalibration once. Each make_ function computes one table, and its
 * accessor keeps the result in a function-local static. The built flag forces all seven during
 * this file's static initialisation, so lookups after main only read them.
 */
#include "algo/qcal/qcal_tables.h"

#include <cmath>
#include <initializer_list>
#include <utility>
#include <limits>

#include "base/byte_code_table.h"

namespace talvoren {
namespace {
constexpr int kMaxQempDelta = 40;
constexpr int kMaxQuality = 60;
}  // namespace

std::array<int32_t, 256> make_base_index_table() {
    return make_byte_code_table<int32_t>(4, {{'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}, {'*', 0}}, true);
}

std::array<uint8_t, 256> make_complement_table() {
    std::array<uint8_t, 256> table;
    // Starts from the identity, so every byte other than the eight base letters maps to itself.
    for (int b = 0; b < 256; ++b) table[b] = static_cast<uint8_t>(b);
    for (auto [from, to] : std::initializer_list<std::pair<char, char>>{
             {'A', 'T'}, {'C', 'G'}, {'G', 'C'}, {'T', 'A'}}) {
        table[static_cast<uint8_t>(from)] = static_cast<uint8_t>(to);
        // from - 'A' + 'a' is the lower-case letter, which gets the same upper-case complement:
        // 'a' becomes 'T'.
        table[static_cast<uint8_t>(from - 'A' + 'a')] = static_cast<uint8_t>(to);
    }
    return table;
}

std::vector<char> make_acgt_vector() { return {'A', 'C', 'G', 'T'}; }

std::vector<double> make_log10_qemp_prior() {
    std::vector<double> prior(kMaxQempDelta + 1);
    for (int d = 0; d <= kMaxQempDelta; ++d) {
        // d = 0 gives log10(0.9), about -0.046, and d = 1 about -0.914. From d = 20 on, exp
        // underflows to 0 and log10 gives -inf, which the next line replaces.
        const double v = std::log10(0.9 * std::exp(-2.0 * d * d));
        prior[d] = std::isinf(v) ? std::numeric_limits<double>::lowest() : v;
    }
    return prior;
}

std::vector<double> make_log10_error_table() {
    std::vector<double> table(kMaxQuality + 1);
    // q = 30 gives -3, an error probability of 1 in 1000.
    for (int q = 0; q <= kMaxQuality; ++q) table[q] = -q / 10.0;
    return table;
}

std::vector<double> make_log10_correct_table() {
    std::vector<double> table(kMaxQuality + 1);
    // q = 20 gives log10(0.99), about -0.0044; q = 0 gives log10(0), which is -inf.
    for (int q = 0; q <= kMaxQuality; ++q) table[q] = std::log10(1 - std::pow(10.0, -q / 10.0));
    return table;
}

const std::array<int32_t, 256>& qcal_base_index_table() {
    static const auto table = make_base_index_table();
    return table;
}
const std::array<uint8_t, 256>& qcal_complement_table() {
    static const auto table = make_complement_table();
    return table;
}
const std::vector<char>& qcal_acgt() {
    static const auto letters = make_acgt_vector();
    return letters;
}
const std::vector<char>& qcal_event_letters() {
    static const std::vector<char> letters{'M', 'I', 'D'};
    return letters;
}
const std::vector<double>& qcal_log10_qemp_prior() {
    static const auto table = make_log10_qemp_prior();
    return table;
}
const std::vector<double>& qcal_log10_error_table() {
    static const auto table = make_log10_error_table();
    return table;
}
const std::vector<double>& qcal_log10_correct_table() {
    static const auto table = make_log10_correct_table();
    return table;
}

namespace {
[[maybe_unused]] const bool built =
    (qcal_base_index_table(), qcal_complement_table(), qcal_acgt(), qcal_event_letters(),
     qcal_log10_qemp_prior(), qcal_log10_error_table(), qcal_log10_correct_table(), true);
}  // namespace

}  // namespace talvoren
