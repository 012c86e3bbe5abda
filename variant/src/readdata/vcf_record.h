#pragma once
// The in-memory form of one VCF data line, filled by variant callers and
// printed as exactly one line of text.
//
// INFO and FORMAT values are stored already formatted as text. Output order is
// fixed, not insertion order: INFO keys and FILTER values in byte-wise order,
// FORMAT keys in byte-wise order with "GT" first.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace talvoren {

class IOHandle;
struct GQBlock;

// A light view of one allele. A symbolic allele has `len` 1 and points at a
// one-byte code below 32 that the symbolic-allele table turns into text.
struct Allele {
    const char* bases;  // not owned, not NUL-terminated
    int32_t len;
    int32_t tag;  // for the producing code; never printed
};

extern const Allele emptyAllele;   // no bases
extern const Allele starAllele;    // "*", the spanning-deletion allele
extern const Allele nonRefAllele;  // prints "<NON_REF>"
// What lookups of INFO or FORMAT values answer when they find nothing.
extern const std::vector<std::string> emptyValues;
// An empty list of alleles, for callers that answer with a reference.
extern const std::vector<Allele> emptyAlleles;

// The code byte of the symbolic allele whose text equals the `len` bytes at
// `text`, or the zero code byte when no symbolic allele has that text.
const char* symbolicAlleleCode(const char* text, int len);

// The allele as text: its symbolic text, or its bases as they are.
std::string alleleString(const Allele& allele);

class VariantContext {
public:
    VariantContext();
    // The record of a finished GVCF reference block (defined with GQBlock).
    // `ref` points into `block`, which must outlive the record until written.
    VariantContext(const GQBlock& block, const std::string& contig, const std::string& sample);

    // Appends one line, '\n' included. `samples` names the sample columns in
    // the order of the file's column header; none gives eight columns. Output
    // errors show through out->error().
    void write(IOHandle* out, const std::vector<std::string>& samples) const;

    // Empties the record for the next site; keeps `ref`, `user` and the
    // capacity of `alts`.
    void clear();

    // on: `key` becomes a flag (values it had are dropped); off: removed.
    void setInfoFlag(const std::string& key, bool on);

    // Each appends one value, formatted with printf semantics, to `key`.
    void vaddInfo(const std::string& key, const char* fmt, va_list args);
    void addInfo(const std::string& key, const char* fmt, ...)
        __attribute__((format(printf, 3, 4)));
    void addInfo(const std::string& key, int value);
    void addInfo(const std::string& key, long value);
    void addInfo(const std::string& key, size_t value);
    void addInfo(const std::string& key, double value);  // "%.2f"

    void vaddFormat(const std::string& sample, const std::string& key, const char* fmt,
                    va_list args);
    void addFormat(const std::string& sample, const std::string& key, const char* fmt, ...)
        __attribute__((format(printf, 4, 5)));
    void addFormat(const std::string& sample, const std::string& key, int value);
    void addFormat(const std::string& sample, const std::string& key, long value);
    void addFormat(const std::string& sample, const std::string& key, size_t value);
    void addFormat(const std::string& sample, const std::string& key, double value);

    void* user = nullptr;  // for the producing code; never read here
    Allele ref;
    std::vector<Allele> alts;
    std::string chrom;
    int32_t pos = 0;  // 0-based position of the first REF base; printed plus one
    int32_t end = 0;  // 0-based exclusive end of the reference span (for the output index)
    std::string id;
    std::set<std::string> filters;
    double qual;  // NaN: missing
    std::map<std::string, std::vector<std::string>> info;  // no values: a flag
    // sample name -> (FORMAT key -> values)
    std::map<std::string, std::map<std::string, std::vector<std::string>>> format;
};

}  // namespace talvoren
