/*
 * Builds three lookup tables for the structural-variant modules as function-local statics: base
 * codes, packed reverse complements and evidence record keys. `built` calls each accessor during
 * static initialization, so later calls only return the finished tables.
 */
#include "algo/TNsv/tnsv_tables.h"

#include "base/byte_code_table.h"

namespace talvoren {
namespace {

// One byte of four 2-bit bases: reversed field order, each field 3 minus itself.
uint8_t reverse_complement_byte(uint8_t b) {
    // Inverting the bits turns each code c into 3-c (A<->T, C<->G); the shifts then reverse the
    // four 2-bit fields. For example, 0x1B (A C G T) becomes 0xE4, and reversing gives 0x1B back,
    // since ACGT is its own reverse complement.
    const uint8_t inverted = static_cast<uint8_t>(~b);
    return static_cast<uint8_t>(((inverted & 0x03) << 6) | ((inverted & 0x0C) << 2) |
                                ((inverted & 0x30) >> 2) | ((inverted & 0xC0) >> 6));
}

}  // namespace

std::vector<uint16_t> buildReverseComplementTable() {
    std::vector<uint16_t> table(1 << 16);
    for (uint32_t i = 0; i < table.size(); ++i) {
        const uint8_t low = static_cast<uint8_t>(i & 0xFF), high = static_cast<uint8_t>(i >> 8);
        // Swapping the two bytes while reverse-complementing each one reverses the order of all
        // eight fields of the 16-bit index.
        table[i] = static_cast<uint16_t>(reverse_complement_byte(low) << 8 | reverse_complement_byte(high));
    }
    return table;
}

const std::vector<int8_t>& tnsv_base_code_table() {
    static const auto array = make_byte_code_table<int8_t>(-1, {{'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}}, true);
    static const std::vector<int8_t> table(array.begin(), array.end());
    return table;
}

const std::vector<uint16_t>& tnsv_reverse_complement_table() {
    static const std::vector<uint16_t> table = buildReverseComplementTable();
    return table;
}

const std::vector<std::string>& tnsv_record_keys() {
    static const std::vector<std::string> keys{"rct",      "type",   "ref",    "alt",    "end",   "tmapq",
                                               "rd",       "aprrname", "aprpos", "aprend", "aprmapq"};
    return keys;
}

namespace {
// The comma expression forces all three tables to be built before main.
[[maybe_unused]] const bool built =
    (tnsv_base_code_table(), tnsv_reverse_complement_table(), tnsv_record_keys(), true);
}  // namespace

}  // namespace talvoren
