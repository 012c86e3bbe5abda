#pragma once
// Tables and names of the read-orientation artifact model, built before main
// and only read afterwards.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace talvoren {

// Byte -> code of "ACGTND": A/a 0, C/c 1, G/g 2, T/t 3, N/n 4, D/d 5, else 4 (N).
const std::array<uint8_t, 256>& orientation_base_code_table();

// Reverses `context` and complements each base through its code into "TGCANN".
std::string reverseComplement(const std::string& context);

struct OrientationContexts {
    std::vector<std::string> all;  // the 64 trinucleotides "AAA" ... "TTT" in lexicographic order
    std::vector<std::string> reverse_complements;  // of each of `all`, same order
    // Context -> its representative: the reverse complement for a context that
    // sorts below it, the context itself otherwise.
    std::unordered_map<std::string, std::string> canonical;
    std::vector<std::string> canonical_list;  // the 32 representatives, in order of `all`
    // Per context, per alternative base in "ACGT" order other than the middle
    // base: context_base_F1R2 and context_base_F2R1.
    std::vector<std::string> feature_names;            // of all contexts (384)
    std::vector<std::string> canonical_feature_names;  // of the canonical contexts (192)
};
const OrientationContexts& orientation_contexts();

}  // namespace talvoren
