// The Smith-Waterman module's process-wide defaults, tables and switches.

#include "algo/assembler/smithwaterman.h"
#include "base/byte_code_table.h"
#include "base/env_switch.h"

namespace talvoren::SMITHWATERMAN {
namespace {

// Index i of a trace byte's low four bits. Bit 5 of the move: the gap along the
// columns continues (i < 8); bit 2: the gap along the rows continues. The low
// two bits are the move code, 1 and 2 swapped between the two tables.
std::array<uint8_t, 16> make_moves(uint8_t on_bit1, uint8_t on_bit0) {
    std::array<uint8_t, 16> table{};
    for (int i = 0; i < 16; ++i) {
        int value = i < 8 ? 32 : 0;
        int k = i < 8 ? i : 15 - i;
        if (k & 4)
            k ^= 7;
        else
            value += 4;
        if (k & 2)
            value += on_bit1;
        else if (k & 1)
            value += on_bit0;
        table[i] = static_cast<uint8_t>(value);
    }
    return table;
}

}  // namespace

std::vector<uint8_t> makeBaseCodeTable() {
    const auto codes = make_byte_code_table<uint8_t>(4, {{'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}}, true);
    return std::vector<uint8_t>(codes.begin(), codes.end());
}
std::array<uint8_t, 16> makeMoveTable() { return make_moves(1, 2); }
std::array<uint8_t, 16> makeMoveTableAlt() { return make_moves(2, 1); }

int getEnvInt(const char* name, int fallback) { return static_cast<int>(env_int(name, fallback)); }

const Parameters& defaultParameters() {
    static const Parameters defaults(200, -150, -260, -11);
    return defaults;
}
const std::string& padString() {
    static const std::string pad(10, 'N');
    return pad;
}
const std::vector<uint8_t>& baseCodeTable() {
    static const std::vector<uint8_t> table = makeBaseCodeTable();
    return table;
}
const std::array<uint8_t, 16>& moveTable() {
    static const auto table = makeMoveTable();
    return table;
}
const std::array<uint8_t, 16>& moveTableAlt() {
    static const auto table = makeMoveTableAlt();
    return table;
}
const Switches& switches() {
    static const Switches values{getEnvInt("swdbg", 0), getEnvInt("stitch", 1)};
    return values;
}

namespace {
[[maybe_unused]] const bool built = (defaultParameters(), padString(), switches(), baseCodeTable(),
                                     moveTable(), moveTableAlt(), true);
}  // namespace

}  // namespace talvoren::SMITHWATERMAN
