/*
 * Tests OptionTable, which holds option rows (long name, argument kind, short letter, help),
 * prints them as aligned usage text and parses an argv, and also tests parse_int_option. Usage
 * text is captured through an in-memory stream. parse_all drives a parse to the end and turns each
 * result into a word. Parsing reports through the process-wide optarg and optind, so two tests
 * check that the scan starts over when a table's rows change or when a new table replaces one
 * abandoned mid-scan.
 */
#include "algo/option_table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace talvoren {
namespace {

// usage writes to a FILE*, so an open_memstream buffer collects it. buf and len hold the text only
// after fclose, and the buffer is malloc'd, which is why it is freed.
std::string usage_text(const OptionTable& table, const char* header, const char* arg) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    table.usage(out, header, arg);
    fclose(out);
    std::string text(buf, len);
    free(buf);
    return text;
}

std::string blanks(int n) { return std::string(n, ' '); }

TEST(OptionTable, UsageLayout) {
    struct Case {
        const char* what;
        OptionTable::Entry entry;
        std::string expect;
    };
    // Help starts at column 24. "  -r, --reference" is 17 characters, so 7 blanks follow it; a
    // long-only name gets six blanks in place of "-r, ". A 23-character name column leaves room
    // for one blank, but at 24 there is none, so the help moves to the next line, indented by 24.
    const Case cases[] = {
        {"short letter", {"reference", 1, 'r', "Reference file"},
         "  -r, --reference" + blanks(7) + "Reference file\n"},
        {"long only", {"min_map_qual", 1, 0, "Minimum"}, "      --min_map_qual" + blanks(4) + "Minimum\n"},
        {"23 characters: one blank", {"abcdefghijklmno", 0, 0, "Help"},
         "      --abcdefghijklmno Help\n"},
        {"24 characters: next line", {"abcdefghijklmnop", 0, 0, "Help"},
         "      --abcdefghijklmnop\n" + blanks(24) + "Help\n"},
        {"24 characters with a letter", {"abcdefghijklmnop", 0, 'x', "Help"},
         "  -x, --abcdefghijklmnop\n" + blanks(24) + "Help\n"},
        {"two lines", {"opt", 1, 0, "first\nsecond"},
         "      --opt" + blanks(13) + "first\n" + blanks(24) + "second\n"},
        {"ends with a newline", {"opt", 1, 0, "only\n"},
         "      --opt" + blanks(13) + "only\n" + blanks(24) + "\n"},
        {"letter from the low byte", {"opt", 0, 0x100 | 'z', "Z"}, "  -z, --opt" + blanks(13) + "Z\n"},
        {"hidden", {"secret", 1, 0, nullptr}, ""},
    };
    // A fresh table per case, so each layout is checked on a single row.
    for (const Case& c : cases) {
        OptionTable table;
        table.addOne(c.entry);
        EXPECT_EQ(usage_text(table, nullptr, nullptr), c.expect) << c.what;
    }
}

TEST(OptionTable, UsageHeaderAndEmptyTable) {
    OptionTable empty;
    // An empty table prints nothing at all, not even the header.
    EXPECT_EQ(usage_text(empty, "Options for %s:\n", "X"), "");

    const OptionTable::Entry entries[] = {
        {"shown", 0, 0, "Shown"}, {"hidden", 0, 0, nullptr}, {nullptr, 0, 0, "ignored"}, {"after", 0, 0, "x"}};
    OptionTable table;
    table.add(entries);  // stops at the null name
    // Only "shown" and "hidden" are added; "after" lies past the terminator and is never read.
    ASSERT_EQ(table.entries().size(), 2u);
    // The header is a printf format filled with arg. The hidden row is left out, and "--shown" is
    // 13 characters, so 11 blanks reach column 24.
    EXPECT_EQ(usage_text(table, "Options for %s:\n", "X"),
              "Options for X:\n      --shown" + blanks(11) + "Shown\n");
}

// Parses `args` (program name first) to the end; each result as text:
// "c=ARG" for a letter, "name=ARG" for a long-only option, "?" for an error,
// then "operands:" and the operands.
std::vector<std::string> parse_all(OptionTable& table, std::vector<std::string> args) {
    // The pointers point into the local args, null-terminated like main's argv, so args must stay
    // unchanged while parsing.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> seen;
    test::CaptureFd err(2);  // getopt's own diagnostics
    // parse returns a letter, 0 for a long-only option (with longindex naming its row), '?' for an
    // error, and -1 at the end.
    int longindex = -1, c;
    while ((c = table.parse(static_cast<int>(args.size()), argv.data(), &longindex)) != -1) {
        // optarg is null for an option with no argument, which shows as "NAME=".
        std::string arg = optarg ? optarg : "";
        if (c == '?') seen.push_back("?");
        else if (c == 0) seen.push_back(std::string(table.entries()[longindex].name) + "=" + arg);
        else seen.push_back(std::string(1, static_cast<char>(c)) + "=" + arg);
    }
    seen.push_back("operands:");
    // Operands are read from argv, not args, because parsing reorders the pointer array so that
    // operands end up from optind on.
    for (int i = optind; i < static_cast<int>(args.size()); ++i) seen.push_back(argv[i]);
    return seen;
}

// Argument kinds 0, 1 and 2 mean none, required and optional, so "-l3" gets 3 but "-l z" leaves z
// as an operand. The null-named row ends the list for add.
const OptionTable::Entry kEntries[] = {
    {"reference", 1, 'r', "Reference"},
    {"verbose", 0, 'v', "Verbose"},
    {"level", 2, 'l', "Optional level"},
    {"interval", 1, 0, "Interval"},
    {"hidden", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

TEST(OptionTable, Parse) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {{"algo", "-r", "ref.fa", "--reference=b.fa", "out.vcf"}, {"r=ref.fa", "r=b.fa", "operands:", "out.vcf"}},
        {{"algo", "out1", "--interval", "chr1", "out2", "-v"},  // operands move behind the options
         {"interval=chr1", "v=", "operands:", "out1", "out2"}},
        {{"algo", "--hidden", "x"}, {"hidden=x", "operands:"}},
        {{"algo", "-vr", "a", "-l3", "-l", "z"}, {"v=", "r=a", "l=3", "l=", "operands:", "z"}},
        {{"algo", "--bogus", "-r"}, {"?", "?", "operands:"}},  // unknown, missing argument
    };
    for (const Case& c : cases) {
        OptionTable table;
        table.add(kEntries);
        EXPECT_EQ(parse_all(table, c.args), c.expect) << c.args[1];
    }
}

TEST(OptionTable, ChangedEntriesRestartTheScan) {
    OptionTable table;
    table.add(kEntries);
    std::vector<std::string> args = {"algo", "-v", "--extra", "e", "-r", "x"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    int longindex;
    int argc = static_cast<int>(args.size());
    // The first call consumes only -v, and then a row is added before the scan is finished.
    ASSERT_EQ(table.parse(argc, argv.data(), &longindex), 'v');
    table.addOne({"extra", 1, 0, "Extra"});
    // Starts again at argv[1], now knowing --extra.
    EXPECT_EQ(parse_all(table, args), (std::vector<std::string>{"v=", "extra=e", "r=x", "operands:"}));
}

TEST(OptionTable, NewTableForgetsAnAbandonedScan) {
    // The first group stops in the middle of the cluster "-vv" (say, its algo
    // threw); the next group must not see the rest of it.
    std::vector<std::string> first = {"algo", "-vv"};
    std::vector<char*> argv;
    for (std::string& a : first) argv.push_back(&a[0]);
    {
        OptionTable table;
        table.add(kEntries);
        int longindex;
        // The first v of the cluster has been returned and the second is still pending when this
        // table is destroyed.
        ASSERT_EQ(table.parse(2, argv.data(), &longindex), 'v');
    }
    OptionTable next;
    next.add(kEntries);
    // If the pending v carried over, the first result would be "v=" rather than "r=b.fa".
    EXPECT_EQ(parse_all(next, {"other", "-r", "b.fa"}), (std::vector<std::string>{"r=b.fa", "operands:"}));
}

TEST(OptionTable, FromLongOptionRecords) {
    // Rows of struct option hold name, argument kind, flag pointer and value. Value 'a' becomes
    // the short letter; 0 leaves beta long-only.
    const struct option records[] = {
        {"alpha", 1, nullptr, 'a'}, {"beta", 0, nullptr, 0}, {nullptr, 0, nullptr, 0}};
    OptionTable table(records);
    ASSERT_EQ(table.entries().size(), 2u);
    // Unlike the empty table, a table with rows prints its header even when every row is hidden
    // for lack of help.
    EXPECT_EQ(usage_text(table, "header\n", nullptr), "header\n");  // no help: all hidden
    EXPECT_EQ(parse_all(table, {"x", "-a", "1", "--beta"}),
              (std::vector<std::string>{"a=1", "beta=", "operands:"}));
}

TEST(ParseIntOption, CodesAndClamping) {
    struct Case {
        const char* text;
        int min, max;
        int code;
        int value;  // stored value (the initial 77 when nothing is stored)
    };
    // Numbers are read with base detection: 0x1f is 31 and 010 is octal 8. Leading blanks and
    // trailing junk are accepted. Text with no digits returns EINVAL and leaves the value alone. A
    // number out of range returns ERANGE but still stores the nearer bound, so -5 with range
    // 0..100 stores 0.
    const Case cases[] = {
        {"12", 0, 100, 0, 12},
        {"12abc", 0, 100, 0, 12},
        {"0x1f", 0, 100, 0, 31},
        {"010", 0, 100, 0, 8},
        {"  7", 0, 100, 0, 7},
        {"abc", 0, 100, EINVAL, 77},
        {"", 0, 100, EINVAL, 77},
        {"-5", 0, 100, ERANGE, 0},
        {"101", 0, 100, ERANGE, 100},
        {"4294967296", 0, 100, ERANGE, 100},           // compared as a 64-bit value
        {"99999999999999999999", 0, 100, ERANGE, 100},  // beyond 64 bits
        {"-99999999999999999999", -5, 100, ERANGE, -5},
        {"-3", -5, 5, 0, -3},
    };
    for (const Case& c : cases) {
        int value = 77;
        EXPECT_EQ(parse_int_option(c.text, c.min, c.max, &value), c.code) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

}  // namespace
}  // namespace talvoren
