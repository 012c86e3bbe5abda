#pragma once
// Option tables: the driver and every algo declare their options as a static,
// null-terminated array of entries and parse their part of the command line
// through an OptionTable, a thin layer over getopt_long. The same table prints
// the option list in help mode; an entry without help text is a hidden option.
//
// Parsing uses the process-wide optind/optarg, so tables are parsed on the main
// thread only, one after another.

#include <getopt.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace talvoren {

class OptionTable {
public:
    struct Entry {
        const char* name;  // long name without dashes; null ends a static array
        int has_arg;       // 0 none, 1 required, 2 optional (getopt_long's values)
        int letter;        // short letter in the low byte; 0: long form only
        const char* help;  // may hold newlines; null: hidden (accepted, never listed)
    };

    OptionTable();
    // Entries from getopt_long records (until a null name): the record's value
    // becomes the short letter; none of them has help text.
    explicit OptionTable(const struct option* records);
    ~OptionTable();
    OptionTable(const OptionTable&) = delete;
    OptionTable& operator=(const OptionTable&) = delete;

    // Appends entries up to (not including) the first null name.
    OptionTable& add(const Entry* entries);
    OptionTable& addOne(const Entry& entry);

    // The next option as getopt_long returns it: a long option with a short
    // letter returns the letter, a long-only option returns 0 with *longindex
    // set to its entry's position, -1 ends the options (optind then indexes the
    // first operand), '?' an unknown option or a missing argument (getopt has
    // printed why). A table whose entries are new or changed starts a new scan
    // at argv[1]; otherwise a scan continues where the last call stopped.
    int parse(int argc, char* const* argv, int* longindex);

    // Prints the header (printf-style; none when fmt is null) and one block per
    // listed entry with its help at column 24. Prints nothing at all for an
    // empty table.
    void usage(FILE* out, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));

    const std::vector<Entry>& entries() const { return entries_; }

private:
    void clearCache();
    void buildCache();

    std::vector<Entry> entries_;
    std::string shortopts_;                    // built on first parse
    std::unique_ptr<struct option[]> longopts_;  // built with shortopts_; null until then
};

// Reads `text` as a long integer (base 0: decimal, 0x hexadecimal, leading 0
// octal; trailing characters ignored) bounded by [min, max]. Returns 0 with the
// value stored; 22 (EINVAL) when there is no number, *value unchanged; 34
// (ERANGE) when the number is out of range or overflows, with the crossed bound
// stored. Never prints.
int parse_int_option(const char* text, int min, int max, int* value);

}  // namespace talvoren
