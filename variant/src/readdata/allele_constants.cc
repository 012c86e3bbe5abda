/*
 * Provides the process-wide allele constants and the byte table that symbolic alleles point into.
 * Each accessor returns a function-local static built on its first call. The flag at the end calls
 * every accessor during this file's static initialization, so they are built at start-up rather
 * than on first use.
 */
#include "readdata/allele.h"

namespace talvoren {
namespace {

struct SymbolicCodes {
    char code[kSymbolicCodes];
    SymbolicCodes() {
        // Byte i holds i, so nonRefAllele points at the byte holding 14.
        for (int i = 0; i < kSymbolicCodes; ++i) code[i] = static_cast<char>(i);
    }
};

const SymbolicCodes& symbolic_codes() {
    static const SymbolicCodes codes;
    return codes;
}

}  // namespace

const char* symbolicAlleleCode(int code) { return &symbolic_codes().code[code]; }

const Allele& emptyAllele() {
    static const Allele allele{symbolicAlleleCode(0), 0, 0};
    return allele;
}

const Allele& starAllele() {
    static const Allele allele{"*", 1, 0};
    return allele;
}

const Allele& nonRefAllele() {
    static const Allele allele{symbolicAlleleCode(kNonRefCode), 1, 0};
    return allele;
}

const std::vector<Allele>& emptyAlleles() {
    static const std::vector<Allele> alleles;
    return alleles;
}

const std::vector<std::string>& emptyValues() {
    static const std::vector<std::string> values;
    return values;
}

namespace {
[[maybe_unused]] const bool built =
    (emptyAllele(), starAllele(), nonRefAllele(), emptyAlleles(), emptyValues(), true);
}  // namespace

}  // namespace talvoren
