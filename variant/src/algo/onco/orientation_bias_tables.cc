/*
 * Builds the read-orientation tables once, as function-local statics. make_contexts lists the 64
 * trinucleotides and pairs each with its reverse complement from reverseComplement. It then picks
 * one representative per pair and derives feature names both for all contexts and for the
 * representatives. reverseComplement builds the code table on its first use.
 */
#include "algo/onco/orientation_bias_tables.h"

#include "base/byte_code_table.h"

namespace talvoren {
namespace {

constexpr char kBases[] = "ACGT";
constexpr char kComplementLetters[] = "TGCANN";  // by base code

void add_feature_names(const std::string& context, std::vector<std::string>& names) {
    for (int b = 0; b < 4; ++b) {
        // Skips the middle base, so each context yields three alternatives and six names: "ACG"
        // gives ACG_A_F1R2 and ACG_A_F2R1, then the same for G and T.
        if (kBases[b] == context[1]) continue;
        const std::string stem = context + "_" + kBases[b];
        names.push_back(stem + "_F1R2");
        names.push_back(stem + "_F2R1");
    }
}

OrientationContexts make_contexts() {
    OrientationContexts c;
    // The index bits pick the bases from high to low. For example i = 27 gives C (27 >> 4 = 1), G
    // ((27 >> 2) & 3 = 2) and T (27 & 3 = 3), so "CGT".
    for (int i = 0; i < 64; ++i)
        c.all.push_back({kBases[i >> 4], kBases[(i >> 2) & 3], kBases[i & 3]});
    for (const auto& context : c.all) c.reverse_complements.push_back(reverseComplement(context));
    for (std::size_t i = 0; i < c.all.size(); ++i) {
        const std::string& context = c.all[i];
        const std::string& rc = c.reverse_complements[i];
        // A trinucleotide never equals its reverse complement, because its middle base would have
        // to be its own complement. So each pair adds exactly one entry to canonical_list.
        if (context < rc) {  // byte-wise
            c.canonical[context] = rc;
        } else {
            c.canonical[context] = context;
            c.canonical_list.push_back(context);
        }
    }
    for (const auto& context : c.all) add_feature_names(context, c.feature_names);
    for (const auto& context : c.canonical_list) add_feature_names(context, c.canonical_feature_names);
    return c;
}

}  // namespace

const std::array<uint8_t, 256>& orientation_base_code_table() {
    static const auto table = make_byte_code_table<uint8_t>(
        4, {{'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}, {'N', 4}, {'D', 5}}, true);
    return table;
}

std::string reverseComplement(const std::string& context) {
    const auto& code = orientation_base_code_table();
    std::string rc(context.rbegin(), context.rend());
    // Example: "ACG" reversed is "GCA", which codes 2, 1, 0 complement to "CGT". Unknown bytes and
    // D become N.
    for (char& c : rc) c = kComplementLetters[code[static_cast<uint8_t>(c)]];
    return rc;
}

const OrientationContexts& orientation_contexts() {
    static const OrientationContexts contexts = make_contexts();
    return contexts;
}

namespace {
// Building both tables during this file's static initialisation means that later calls only read
// them.
[[maybe_unused]] const bool built = (orientation_base_code_table(), orientation_contexts(), true);
}  // namespace

}  // namespace talvoren
