/*
 * Checks two byte-indexed tables. The aux type letters for integers map to 1, f to 2, d to 3, A to
 * 4, Z and H to 5, and others to 0. Barcode letters A, C, G and T map to 0 to 3, and others such
 * as a and N map to 4.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "readdata/read_tables.h"

namespace talvoren {
namespace {

TEST(ReadTables, AuxTypeClassesAndBarcodeCodes) {
    const std::pair<char, int> classes[] = {{'c', 1}, {'C', 1}, {'s', 1}, {'S', 1}, {'i', 1}, {'I', 1}, {'f', 2},
                                            {'d', 3}, {'A', 4}, {'Z', 5}, {'H', 5}, {'B', 0}, {'F', 0}, {'a', 0}};
    for (auto [c, cls] : classes) EXPECT_EQ(aux_type_classes()[static_cast<uint8_t>(c)], cls) << c;
    const std::pair<char, int> codes[] = {{'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}, {'a', 4}, {'N', 4}};
    for (auto [c, code] : codes) EXPECT_EQ(barcode_base_codes()[static_cast<uint8_t>(c)], code) << c;
}


}  // namespace
}  // namespace talvoren
