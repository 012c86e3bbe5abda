#pragma once
// Allele: a light, non-owning view of one allele of a VCF record.

#include <cstdint>
#include <string>
#include <vector>

namespace talvoren {

struct Allele {
    // The allele's bases, not NUL-terminated and not owned; for a symbolic
    // allele a pointer to its one-byte code (symbolicAlleleCode).
    const char* bases = nullptr;
    int32_t len = 0;  // bytes at `bases`; 1 for a symbolic allele
    int32_t tag = 0;  // a value for the producing code; never printed
};

// Codes of the symbolic alleles that have a text.
constexpr int kSymbolicDeletionCode = 4;  // "<*:DEL>"
constexpr int kNonRefCode = 14;           // "<NON_REF>"
constexpr int kSymbolicCodes = 32;

// The byte array whose byte i holds i, so that a symbolic allele can point at its code.
const char* symbolicAlleleCode(int code);

// Process-wide constants, built before main.
const Allele& emptyAllele();   // at code byte 0, length 0
const Allele& starAllele();    // "*", the spanning deletion
const Allele& nonRefAllele();  // at code byte 14: "<NON_REF>"
const std::vector<Allele>& emptyAlleles();
// The answer of lookups of INFO or FORMAT values that find nothing.
const std::vector<std::string>& emptyValues();

}  // namespace talvoren
