/*
 * Holds the format table and the process's catalog, and formats messages through them. Reporting
 * places push their formats into the table before main, and a start-up initialiser builds the
 * catalog from the table and the replacement list; registrations that run after it count straight
 * into the catalog. err_fmt and format_err look a format up among the replacements and write into
 * one thread-local buffer. dump_error_catalog groups replacement keys by number and lists the
 * remaining formats with their nearest keys by edit distance.
 */
#include "base/error_catalog.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace talvoren {

namespace {

constexpr std::size_t kBufferSize = 4096;
thread_local char tls_buffer[kBufferSize];

// The format table: one entry per reporting place, filled before main.
std::vector<const char*>& format_table() {
    static std::vector<const char*> table;
    return table;
}

// The system carries no numbered replacements; the list ends with a null pointer.
const char* const kReplacementList[] = {nullptr};

// Ordered case-insensitively; a text equal to one already present is not added.
struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};
using TextGroup = std::set<std::string, CaseLess>;

// Edit distance kept in one rolling row: row[j] is the distance between the first i characters of
// a and the first j of b, and diag carries the previous row's row[j-1]; "cat" against "cut" gives
// 1.
std::size_t levenshtein(const char* a, const char* b) {
    const std::size_t n = strlen(a), m = strlen(b);
    std::vector<std::size_t> row(m + 1);
    for (std::size_t j = 0; j <= m; ++j) row[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= m; ++j) {
            std::size_t up = row[j];
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
            diag = up;
        }
    }
    return row[m];
}

long nearest_match_count() {
    // Read once, on first use, from match_error_format_top; unset means 1, and a value without
    // digits gives 0, which leaves no nearest-match lines at all.
    static const long count = [] {
        const char* v = getenv("match_error_format_top");
        return v ? strtol(v, nullptr, 10) : 1L;
    }();
    return count;
}

void free_error_catalog() {
    ErrorCatalog& c = error_catalog();
    // Swapping with empty maps releases their storage at exit, not only their elements.
    decltype(c.formats)().swap(c.formats);
    decltype(c.replacements)().swap(c.replacements);
}

// Builds the process's catalog before main runs.
const bool catalog_initialised = [] {
    build_error_catalog(error_catalog(), kReplacementList, collected_formats_begin(),
                        collected_formats_end());
    atexit(free_error_catalog);
    return true;
}();

}  // namespace

std::size_t CStrHash::operator()(const char* s) const noexcept {
    // Example: "ab" hashes to 97 * 131 + 98 = 12805; the 64-bit value wraps on overflow before it
    // is narrowed to size_t.
    uint64_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p)
        h = h * 131 + *p;
    return static_cast<std::size_t>(h);
}

bool CStrEqual::operator()(const char* a, const char* b) const noexcept {
    return strcmp(a, b) == 0;
}

ErrorCatalog& error_catalog() {
    static ErrorCatalog catalog;
    return catalog;
}

const char* const* collected_formats_begin() { return format_table().data(); }
const char* const* collected_formats_end() {
    return format_table().data() + format_table().size();
}

namespace detail {
bool register_errfmt(const char* text) noexcept {
    // The table keeps one pointer per place, repeated texts included, so build_error_catalog can
    // count the places that use each text.
    format_table().push_back(text);
    // Places registered after the catalog was built count into it directly.
    ++error_catalog().formats[text];
    return true;
}
}  // namespace detail

void build_error_catalog(ErrorCatalog& catalog, const char* const* replacement_list,
                         const char* const* formats_begin, const char* const* formats_end) {
    // Counts made earlier, including those from registrations that ran before the build, are
    // dropped and recounted from the table.
    catalog.formats.clear();
    catalog.replacements.clear();
    // The key starts two characters past the first ')', so "(7) Bad %s" is filed under "Bad %s";
    // entries without ')' or ending at it are skipped.
    for (const char* const* r = replacement_list; r && *r; ++r) {
        const char* paren = strchr(*r, ')');
        if (!paren || !paren[1]) continue;
        catalog.replacements[paren + 2] = *r;
    }
    for (const char* const* f = formats_begin; f && f != formats_end; ++f) {
        if (*f) ++catalog.formats[*f];
    }
}

const char* err_fmt(const char* fmt) {
    const ErrorCatalog& c = error_catalog();
    auto it = c.replacements.find(fmt);
    if (it != c.replacements.end()) return it->second;
    snprintf(tls_buffer, kBufferSize, "Error: %s", fmt);
    return tls_buffer;
}

const char* format_err(const char* fmt, ...) {
    const ErrorCatalog& c = error_catalog();
    va_list ap;
    va_start(ap, fmt);
    auto it = c.replacements.find(fmt);
    if (it != c.replacements.end()) {
        vsnprintf(tls_buffer, kBufferSize, it->second, ap);
        va_end(ap);
        return tls_buffer;
    }
    // The combined format goes first into the buffer, the formatted text right behind it.
    int n = snprintf(tls_buffer, kBufferSize, "Error: %s", fmt);
    // used counts the combined format and its NUL, clamped to the buffer: "%s: Missing reference"
    // becomes "Error: %s: Missing reference", 28 characters, so the formatted text starts at
    // offset 29.
    std::size_t used = std::min<std::size_t>(n < 0 ? 0 : n, kBufferSize - 1) + 1;
    // When the combined format alone fills the buffer, no room is left for the text and an empty
    // string is returned.
    if (used >= kBufferSize) {
        va_end(ap);
        tls_buffer[kBufferSize - 1] = '\0';
        return tls_buffer + kBufferSize - 1;
    }
    // The combined format at the front of the buffer serves as the format, so the conversions in
    // fmt consume the arguments.
    vsnprintf(tls_buffer + used, kBufferSize - used, tls_buffer, ap);
    va_end(ap);
    return tls_buffer + used;
}

void report_fork_failed() { fputs(TV_FORMAT_ERR("Fork failed\n"), stderr); }

void dump_error_catalog(const ErrorCatalog& catalog, FILE* out) {
    std::map<long, TextGroup> groups;
    for (const auto& [key, entry] : catalog.replacements) {
        const char* digit = entry;
        while (*digit && (*digit < '0' || *digit > '9')) ++digit;
        long number = *digit ? strtol(digit, nullptr, 10) : -1;
        groups[number].insert(key);
    }
    std::vector<std::pair<const char*, uint32_t>> by_count(catalog.formats.begin(),
                                                           catalog.formats.end());
    std::stable_sort(by_count.begin(), by_count.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Texts are ordered case-insensitively within each group, so that order decides the output;
    // replacement keys without digits land here as well.
    TextGroup& unnumbered = groups[-1];
    for (const auto& [text, count] : by_count) {
        if (catalog.replacements.count(text)) continue;
        unnumbered.insert(text);
    }
    for (const auto& [number, texts] : groups) {
        if (number < 0) continue;
        for (const std::string& text : texts) fprintf(out, "%ld\t%s", number, text.c_str());
    }
    const long top = nearest_match_count();
    for (const std::string& text : unnumbered) {
        fprintf(out, "%d\t%s", -1, text.c_str());
        std::map<std::size_t, const char*> nearest;
        // Keeps the `top` smallest distances; a later key at an equal distance replaces the
        // earlier one.
        for (const auto& [key, entry] : catalog.replacements) {
            nearest[levenshtein(text.c_str(), key)] = key;
            if (static_cast<long>(nearest.size()) > top) nearest.erase(std::prev(nearest.end()));
        }
        for (const auto& [distance, key] : nearest) fprintf(stderr, "???\t%s", key);
    }
}

void dump_error_catalog(FILE* out) { dump_error_catalog(error_catalog(), out); }

}  // namespace talvoren
