/*
 * Builds one shared 256-entry table mapping each byte to a base code, reading the same code for
 * both cases of a letter, and a shared empty string, both created on first use.
 */
#include "algo/assembler/read_sequence_codes.h"

#include "base/byte_code_table.h"

namespace talvoren::GRAPH {
namespace {

constexpr unsigned kCaseBit = 0x20;

std::array<int32_t, 256> make_codes() {
    const auto upper = make_byte_code_table<int32_t>(
        4, {{BASE_A, 0}, {BASE_C, 1}, {BASE_G, 2}, {BASE_T, 3}, {BASE_Z, 5}}, false);
    std::array<int32_t, 256> table{};
    // Each byte reads the entry of itself with bit 0x20 cleared, so 0x61 and 0x41 get the same
    // code.
    for (unsigned b = 0; b < 256; ++b) table[b] = upper[b & ~kCaseBit];
    return table;
}

}  // namespace

const std::array<int32_t, 256>& readSequenceBaseCodes() {
    static const auto table = make_codes();
    return table;
}

const std::string& emptyString() {
    static const std::string empty;
    return empty;
}

namespace {
// Calls both accessors during static initialisation, so both statics exist before any later caller
// reaches them.
[[maybe_unused]] const bool built = (readSequenceBaseCodes(), emptyString(), true);
}  // namespace

}  // namespace talvoren::GRAPH
