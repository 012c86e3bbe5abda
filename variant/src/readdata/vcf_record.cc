/*
 * Prints a VariantContext as one line of VCF text and stores INFO and FORMAT values already
 * formatted. Symbolic alleles point at one code byte below 32, and symbolicText turns that byte
 * back into its text when the line is printed. write emits the fixed columns through the small put
 * helpers, then the FORMAT keys gathered from all samples, then one column per requested sample.
 * The add methods format through appendFormatted, which appends one string to a key's value list.
 */
#include "readdata/vcf_record.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "readdata/iohandle.h"

namespace talvoren {

namespace {

// Byte i holds the value i, so that a symbolic allele can point at its code.
constexpr char kCodeBytes[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Texts of the symbolic alleles by code; null where a code has none.
constexpr const char* kSymbolicText[32] = {
    nullptr, nullptr, nullptr, nullptr, "<*:DEL>", nullptr,     nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,   nullptr,     "<NON_REF>", nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,   nullptr,     nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,   nullptr,     nullptr, nullptr};

// Only a one-byte allele whose byte is below 32 can be symbolic; ordinary bases such as 'A' lie
// far above that range and give null.
const char* symbolicText(const Allele& a) {
    if (a.len != 1) return nullptr;
    unsigned char code = static_cast<unsigned char>(a.bases[0]);
    return code < 32 ? kSymbolicText[code] : nullptr;
}

void put(IOHandle* out, const char* text, size_t n) {
    if (n) (void)out->write(text, n);
}
void put(IOHandle* out, const std::string& text) { put(out, text.data(), text.size()); }
void put(IOHandle* out, char c) { (void)out->write(&c, 1); }

void putJoined(IOHandle* out, const std::vector<std::string>& values, char sep) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) put(out, sep);
        put(out, values[i]);
    }
}

// REF bases upper-cased, anything but A, C, G and T printed as N.
void putRef(IOHandle* out, const Allele& ref) {
    // Bases are batched in a 256-byte buffer that is written whenever it fills and once more for
    // the rest; e.g. "acgR" prints "ACGN".
    char buf[256];
    size_t fill = 0;
    for (int32_t i = 0; i < ref.len; ++i) {
        char c = static_cast<char>(toupper(static_cast<unsigned char>(ref.bases[i])));
        buf[fill++] = (c == 'A' || c == 'C' || c == 'G' || c == 'T') ? c : 'N';
        if (fill == sizeof buf) {
            put(out, buf, fill);
            fill = 0;
        }
    }
    put(out, buf, fill);
}

// Byte-wise order with "GT" before every other key.
bool formatKeyLess(const std::string* a, const std::string* b) {
    // If either key is GT, a sorts first only when it is GT and the other is not, so two GT keys
    // compare equal and unique can merge them.
    bool gta = *a == "GT", gtb = *b == "GT";
    if (gta || gtb) return gta && !gtb;
    return *a < *b;
}

// Formats one value straight into the string it is stored as: short values
// need no scratch memory, long ones are formatted whole on the heap (worker
// threads have small stacks).
void appendFormatted(std::vector<std::string>& values, const char* fmt, va_list args) {
    char buf[64];
    va_list again;
    // The first vsnprintf consumes args, so a copy is kept for the second pass that long values
    // need.
    va_copy(again, args);
    int n = vsnprintf(buf, sizeof buf, fmt, args);
    // A formatting error still appends an empty value, so each call adds one entry to the key.
    if (n < 0) {
        values.emplace_back();
    } else if (static_cast<size_t>(n) < sizeof buf) {
        values.emplace_back(buf, static_cast<size_t>(n));
    } else {
        std::string& text = values.emplace_back(static_cast<size_t>(n), '\0');
        // The size n + 1 lets vsnprintf put its terminating NUL in the string's own terminator
        // slot, leaving exactly n characters.
        vsnprintf(text.data(), static_cast<size_t>(n) + 1, fmt, again);
    }
    va_end(again);
}

}  // namespace

// emptyAllele points at code 0, which has no text; nonRefAllele points at code 14, whose table
// text is "<NON_REF>".
const Allele emptyAllele = {&kCodeBytes[0], 0, 0};
const Allele starAllele = {"*", 1, 0};
const Allele nonRefAllele = {&kCodeBytes[14], 1, 0};
const std::vector<std::string> emptyValues;
const std::vector<Allele> emptyAlleles;

// Text is matched by exact length and bytes; an unknown text or a negative length gets code 0,
// which symbolicText answers with null.
const char* symbolicAlleleCode(const char* text, int len) {
    for (int code = 0; code < 32; ++code) {
        const char* s = kSymbolicText[code];
        if (s && len >= 0 && strlen(s) == static_cast<size_t>(len) && memcmp(s, text, len) == 0)
            return &kCodeBytes[code];
    }
    return &kCodeBytes[0];
}

std::string alleleString(const Allele& allele) {
    if (const char* s = symbolicText(allele)) return s;
    return std::string(allele.bases, allele.len > 0 ? allele.len : 0);
}

VariantContext::VariantContext()
    : ref(emptyAllele), qual(std::numeric_limits<double>::quiet_NaN()) {}

void VariantContext::write(IOHandle* out, const std::vector<std::string>& samples) const {
    char num[400];  // wide enough for any double printed with two decimals

    if (chrom.empty()) put(out, '.'); else put(out, chrom);
    // pos is 0-based, so a stored 99 prints as 100.
    int n = snprintf(num, sizeof num, "\t%lld\t", static_cast<long long>(pos) + 1);
    put(out, num, n);
    if (id.empty()) put(out, '.'); else put(out, id);
    put(out, '\t');

    putRef(out, ref);
    put(out, '\t');

    if (alts.empty()) put(out, '.');
    for (size_t i = 0; i < alts.size(); ++i) {
        if (i) put(out, ',');
        if (const char* s = symbolicText(alts[i])) put(out, s, strlen(s));
        else put(out, alts[i].bases, alts[i].len > 0 ? alts[i].len : 0);
    }
    put(out, '\t');

    if (std::isnan(qual)) {
        put(out, '.');
    } else {
        // Two decimals with a minimum width of 4: 0.5 prints "0.50" and 1234.5 prints "1234.50".
        n = snprintf(num, sizeof num, "%4.2f", qual);
        put(out, num, n);
    }
    put(out, '\t');

    // filters is a std::set, so its values come out sorted and without duplicates.
    if (filters.empty()) put(out, '.');
    bool first = true;
    for (const std::string& f : filters) {
        if (!first) put(out, ';');
        put(out, f);
        first = false;
    }
    put(out, '\t');

    if (info.empty()) put(out, '.');
    first = true;
    for (const auto& [key, values] : info) {
        if (!first) put(out, ';');
        put(out, key);
        // A key without values is a flag and prints without '='.
        if (!values.empty()) {
            put(out, '=');
            putJoined(out, values, ',');
        }
        first = false;
    }

    if (samples.empty()) {
        put(out, '\n');
        return;
    }

    // The FORMAT keys: the union over all samples, GT first. Kept per thread so
    // that a record costs no allocation once the thread has warmed up.
    static const std::string kGT("GT");
    // The keys point into this record's format map, so they are used only within this call and are
    // cleared at its start.
    thread_local std::vector<const std::string*> keys;
    keys.clear();
    for (const auto& sample : format)
        for (const auto& kv : sample.second) keys.push_back(&kv.first);
    std::sort(keys.begin(), keys.end(), formatKeyLess);
    keys.erase(std::unique(keys.begin(), keys.end(),
                           [](const std::string* a, const std::string* b) { return *a == *b; }),
               keys.end());
    // With no FORMAT values at all, the column still names GT, and every sample then prints "./.".
    if (keys.empty()) keys.push_back(&kGT);

    put(out, '\t');
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) put(out, ':');
        put(out, *keys[i]);
    }

    for (const std::string& name : samples) {
        put(out, '\t');
        auto s = format.find(name);
        // A sample without values prints a single "./.", whatever the number of keys.
        if (s == format.end() || s->second.empty()) {
            put(out, "./.", 3);
            continue;
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i) put(out, ':');
            auto v = s->second.find(*keys[i]);
            // A missing value prints "./." for the first key, which is GT whenever any sample has
            // GT, and a single '.' for every other key.
            if (v != s->second.end() && !v->second.empty()) putJoined(out, v->second, ',');
            else if (i == 0) put(out, "./.", 3);
            else put(out, '.');
        }
    }
    put(out, '\n');
}

void VariantContext::clear() {
    alts.clear();
    chrom.clear();
    id.clear();
    filters.clear();
    info.clear();
    format.clear();
    pos = 0;
    end = 0;
    qual = std::numeric_limits<double>::quiet_NaN();
}

void VariantContext::setInfoFlag(const std::string& key, bool on) {
    // info[key] creates the key when it is missing; clearing the values makes it print as a flag.
    if (on) info[key].clear();
    else info.erase(key);
}

void VariantContext::vaddInfo(const std::string& key, const char* fmt, va_list args) {
    appendFormatted(info[key], fmt, args);
}

void VariantContext::addInfo(const std::string& key, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vaddInfo(key, fmt, args);
    va_end(args);
}
void VariantContext::addInfo(const std::string& key, int value) { addInfo(key, "%d", value); }
void VariantContext::addInfo(const std::string& key, long value) { addInfo(key, "%ld", value); }
void VariantContext::addInfo(const std::string& key, size_t value) { addInfo(key, "%zu", value); }
void VariantContext::addInfo(const std::string& key, double value) { addInfo(key, "%.2f", value); }

void VariantContext::vaddFormat(const std::string& sample, const std::string& key,
                                const char* fmt, va_list args) {
    appendFormatted(format[sample][key], fmt, args);
}

void VariantContext::addFormat(const std::string& sample, const std::string& key,
                               const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vaddFormat(sample, key, fmt, args);
    va_end(args);
}
void VariantContext::addFormat(const std::string& sample, const std::string& key, int value) {
    addFormat(sample, key, "%d", value);
}
void VariantContext::addFormat(const std::string& sample, const std::string& key, long value) {
    addFormat(sample, key, "%ld", value);
}
void VariantContext::addFormat(const std::string& sample, const std::string& key, size_t value) {
    addFormat(sample, key, "%zu", value);
}
void VariantContext::addFormat(const std::string& sample, const std::string& key, double value) {
    addFormat(sample, key, "%.2f", value);
}

}  // namespace talvoren
