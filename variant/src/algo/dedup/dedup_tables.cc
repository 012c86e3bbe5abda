/*
 * Builds the duplicate-marking CIGAR letter table once, in a function-local static, and reads it
 * during static initialization.
 */
#include "algo/dedup/dedup_tables.h"

#include "base/byte_code_table.h"

namespace talvoren {

const std::array<int8_t, 128>& dedup_cigar_table() {
    static const auto table = make_byte_code_table<int8_t, 128>(
        -1, {{'M', 0}, {'I', 1}, {'D', 2}, {'N', 3}, {'S', 4}, {'H', 5}, {'P', 6}, {'=', 7}, {'X', 8}, {'B', 9}},
        false);
    return table;
}

namespace {
[[maybe_unused]] const bool built = (dedup_cigar_table(), true);
}  // namespace

}  // namespace talvoren
