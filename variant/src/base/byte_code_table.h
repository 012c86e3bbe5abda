#pragma once
// Tables from a byte (a base letter of reads or reference text) to a small code.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>

namespace talvoren {

// A table of N entries, every entry `fallback` except the given letters, set
// in order (a later letter wins). With `both_cases` each letter's upper-case
// form is set before its lower-case form.
template <class T, std::size_t N = 256>
std::array<T, N> make_byte_code_table(T fallback, std::initializer_list<std::pair<char, T>> codes,
                                      bool both_cases) {
    std::array<T, N> table;
    table.fill(fallback);
    auto set = [&table](char c, T code) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < N) table[byte] = code;
    };
    for (const auto& [letter, code] : codes) {
        if (both_cases && letter >= 'a' && letter <= 'z') {
            set(static_cast<char>(letter - 'a' + 'A'), code);
            set(letter, code);
        } else if (both_cases && letter >= 'A' && letter <= 'Z') {
            set(letter, code);
            set(static_cast<char>(letter - 'A' + 'a'), code);
        } else {
            set(letter, code);
        }
    }
    return table;
}

}  // namespace talvoren
