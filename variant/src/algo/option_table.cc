/*
 * Wraps getopt_long. Entries are collected from static arrays, and on the first parse after any
 * change they become a short-option string and a null-terminated long-option array. These stay
 * cached until the table changes again. usage walks the same entries to print help, and
 * parse_int_option checks numeric arguments.
 */
#include "algo/option_table.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>

namespace talvoren {

namespace {

// Help texts start at this column (counted from 0).
constexpr int kHelpColumn = 24;

// Only the low byte counts as a letter, so a value whose low byte is zero is long-only whatever
// its higher bits hold.
int short_letter(const OptionTable::Entry& e) { return e.letter & 0xff; }

void blanks(FILE* out, int n) {
    for (int i = 0; i < n; ++i) fputc(' ', out);
}

}  // namespace

OptionTable::OptionTable() = default;

// Stops at a null records pointer or a null name. help stays null, so usage lists none of these
// entries.
OptionTable::OptionTable(const struct option* records) {
    for (const struct option* r = records; r && r->name; ++r)
        entries_.push_back(Entry{r->name, r->has_arg, r->val, nullptr});
}

OptionTable::~OptionTable() { clearCache(); }

OptionTable& OptionTable::add(const Entry* entries) {
    for (const Entry* e = entries; e && e->name; ++e) entries_.push_back(*e);
    // Dropping the cache makes the next parse rebuild both option lists and restart its scan at
    // argv[1].
    clearCache();
    return *this;
}

OptionTable& OptionTable::addOne(const Entry& entry) {
    entries_.push_back(entry);
    clearCache();
    return *this;
}

void OptionTable::clearCache() {
    longopts_.reset();
    shortopts_.clear();
}

void OptionTable::buildCache() {
    shortopts_.clear();
    longopts_.reset(new struct option[entries_.size() + 1]);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (int c = short_letter(e)) {
            shortopts_ += static_cast<char>(c);
            // Example: letter 'o' gives "o" with no argument, "o:" when the argument is required
            // and "o::" when it is optional.
            if (e.has_arg == 1) shortopts_ += ":";
            if (e.has_arg == 2) shortopts_ += "::";
        }
        // With a null flag, getopt_long returns val: the short letter, or 0 for a long-only entry.
        longopts_[i] = {e.name, e.has_arg, nullptr, static_cast<signed char>(short_letter(e))};
    }
    // getopt_long stops scanning the long options at this all-zero record.
    longopts_[entries_.size()] = {nullptr, 0, nullptr, 0};
}

int OptionTable::parse(int argc, char* const* argv, int* longindex) {
    if (!longopts_) {
        buildCache();
        // glibc re-initialises its scanner only for optind 0 (then starts at
        // argv[1]); with 1 it would keep the state of an earlier, unfinished scan
        // of another argument vector, such as the rest of a short-option cluster.
        optind = 0;
    }
    return getopt_long(argc, argv, shortopts_.c_str(), longopts_.get(), longindex);
}

void OptionTable::usage(FILE* out, const char* fmt, ...) const {
    if (entries_.empty()) return;
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vfprintf(out, fmt, ap);
        va_end(ap);
    }
    for (const Entry& e : entries_) {
        if (!e.help) continue;
        // w is the count of characters printed. "      --min_median_base_qual" is 28 wide, at or
        // past column 24, so its help starts on the next line after 24 blanks.
        int w = short_letter(e) ? fprintf(out, "  -%c, --%s", short_letter(e), e.name)
                                : fprintf(out, "      --%s", e.name);
        if (w >= kHelpColumn) {
            fputc('\n', out);
            blanks(out, kHelpColumn);
        } else {
            blanks(out, kHelpColumn - w);
        }
        const char* p = e.help;
        for (;;) {
            while (*p && *p != '\n') fputc(*p++, out);
            fputc('\n', out);
            // Each newline in the help ends a line and indents the next one to the help column;
            // the end of the text ends the block.
            if (*p != '\n') break;
            ++p;
            blanks(out, kHelpColumn);
        }
    }
}

int parse_int_option(const char* text, int min, int max, int* value) {
    // strtol sets errno only on failure, so errno is cleared first to tell a fresh failure from an
    // old one.
    errno = 0;
    char* end = nullptr;
    long v = strtol(text, &end, 0);
    auto clamped = [&] { return v < min ? min : v > max ? max : static_cast<int>(v); };
    // An overflow reported by strtol stores the crossed bound and returns ERANGE, and so does any
    // other errno that comes with a zero result.
    if ((errno == ERANGE && (v == LONG_MAX || v == LONG_MIN)) || (errno != 0 && v == 0)) {
        *value = clamped();
        return ERANGE;
    }
    if (end == text) return EINVAL;
    *value = clamped();
    // Example: "300" with bounds [0, 255] stores 255 and returns ERANGE.
    return (v < min || v > max) ? ERANGE : 0;
}

}  // namespace talvoren
