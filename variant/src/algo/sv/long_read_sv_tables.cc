/*
 * Builds the long-read SV caller's name and its two byte lookup tables as function-local statics.
 * A namespace-scope initializer touches all three so they exist before main.
 */
#include "algo/sv/long_read_sv_tables.h"

#include "base/byte_code_table.h"

namespace talvoren {

const std::string& long_read_sv_name() {
    static const std::string name = "LongReadSV";
    return name;
}

const std::array<uint8_t, 256>& long_read_sv_base_code_table() {
    static const auto table = make_byte_code_table<uint8_t>(
        4, {{'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}, {'N', 4}, {'D', 5}}, true);
    return table;
}

const std::array<int8_t, 128>& long_read_sv_cigar_table() {
    static const auto table = make_byte_code_table<int8_t, 128>(
        -1, {{'M', 0}, {'I', 1}, {'D', 2}, {'N', 3}, {'S', 4}, {'H', 5}, {'P', 6}, {'=', 7}, {'X', 8}, {'B', 9}},
        false);
    return table;
}

namespace {
// The comma expression calls each getter only for its effect and yields true.
[[maybe_unused]] const bool built =
    (long_read_sv_name(), long_read_sv_base_code_table(), long_read_sv_cigar_table(), true);
}  // namespace

}  // namespace talvoren
