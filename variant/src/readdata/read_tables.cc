/*
 * Builds each of the two read-layer lookup tables once, as a function-local static, and calls both
 * before main so that they exist before any reader uses them.
 */
#include "readdata/read_tables.h"

#include "base/byte_code_table.h"

namespace talvoren {

const std::array<uint8_t, 128>& aux_type_classes() {
    static const auto table = make_byte_code_table<uint8_t, 128>(
        0,
        {{'c', 1}, {'C', 1}, {'s', 1}, {'S', 1}, {'i', 1}, {'I', 1}, {'f', 2}, {'d', 3}, {'A', 4}, {'Z', 5},
         {'H', 5}},
        false);
    return table;
}

const std::array<uint8_t, 256>& barcode_base_codes() {
    static const auto table = make_byte_code_table<uint8_t>(4, {{'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}}, false);
    return table;
}

namespace {
// The comma expression calls both accessors only to build their tables; the resulting bool is
// unused.
[[maybe_unused]] const bool built = (aux_type_classes(), barcode_base_codes(), true);
}  // namespace

}  // namespace talvoren
