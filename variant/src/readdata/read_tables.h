#pragma once
// Lookup tables of the read layer and its read transforms, built before main
// and only read afterwards.

#include <array>
#include <cstdint>

namespace talvoren {

// Auxiliary-field type letter (below 128) -> class: c C s S i I 1 (integers),
// f 2 (float), d 3 (double), A 4 (character), Z H 5 (strings), else 0.
const std::array<uint8_t, 128>& aux_type_classes();

// Barcode correction: byte -> base code, upper case only: A 0, C 1, G 2, T 3, else 4.
const std::array<uint8_t, 256>& barcode_base_codes();

}  // namespace talvoren
