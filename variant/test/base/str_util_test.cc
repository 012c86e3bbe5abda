/*
 * Tests the string splitters and the bounded parsers, one table each. run_split sends a text
 * through one splitter family and checks each in-place variant against its copying one. It then
 * flattens the result into a single string list, so every case compares against plain strings. The
 * parser rows record the output value before and after the call together with the return code.
 * Each row therefore shows both the error rule and whether a failure overwrites, clamps or keeps
 * the output.
 */
#include "base/str_util.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

namespace talvoren {
namespace {

using Strings = std::vector<std::string>;

// Selects the splitter family that run_split drives.
enum class Split { kPieces, kPairs, kMap, kFirst };

// Runs one splitter; pairs and map entries come out as key, value, key, value...
// kPieces runs str_split and str_split_inplace, kFirst both first-separator splitters,
// and each pair must agree.
Strings run_split(Split how, const char* text, const char* sep, const char* key_sep,
                  size_t* first_sep_len) {
    Strings out;
    switch (how) {
        case Split::kPieces: {
            // The output is seeded, so a surviving "kept" shows that str_split appends to the
            // vector instead of clearing it.
            out = {"kept"};
            str_split(text, sep, out);
            // str_split_inplace writes into its buffer, so it gets a copy of the text.
            std::string buf = text;
            std::vector<char*> inplace;
            str_split_inplace(&buf[0], sep, inplace);
            Strings copied = {"kept"};
            // The pointers into buf are copied behind the same "kept" seed, so both forms must
            // yield the same pieces.
            for (char* p : inplace) copied.push_back(p);
            EXPECT_EQ(copied, out) << "str_split_inplace";
            break;
        }
        case Split::kPairs: {
            // A seeded pair shows that str_split_pairs also appends.
            std::vector<std::pair<std::string, std::string>> pairs = {{"kept", "v"}};
            str_split_pairs(text, sep, key_sep, pairs);
            for (auto& kv : pairs) out.insert(out.end(), {kv.first, kv.second});
            break;
        }
        case Split::kMap: {
            std::map<std::string, std::string> map = {{"kept", "v"}};
            // The seeded entry survives unless the text sets that key again; entries come out in
            // key order.
            str_split_map(text, sep, key_sep, map);
            for (auto& kv : map) out.insert(out.end(), {kv.first, kv.second});
            break;
        }
        case Split::kFirst: {
            // Both outputs start stale, so the expectations prove that both are overwritten, the
            // tail with "" when no separator is found.
            std::string head = "stale", tail = "stale";
            str_split_first(text, sep, head, tail);
            out = {head, tail};
            std::string buf = text;
            char *h = nullptr, *t = nullptr;
            *first_sep_len = str_split_first_inplace(&buf[0], sep, &h, &t);
            EXPECT_EQ(h, buf.c_str());
            EXPECT_EQ(std::string(h), head);
            // A null tail must go with a 0 return, and a non-null tail must equal the copying
            // form's tail.
            EXPECT_EQ(t == nullptr ? std::string("(null)") : std::string(t),
                      *first_sep_len == 0 ? std::string("(null)") : tail);
            break;
        }
    }
    return out;
}

TEST(StrUtil, Splitting) {
    struct Case {
        Split how;
        const char* text;
        const char* sep;
        const char* key_sep;
        Strings expect;
        size_t first_sep_len = 0;  // kFirst only: what the in-place form returns
    };
    // Trailing empty pieces are dropped while leading and inner ones stay: "a,,b," gives a, "", b,
    // and ",a" gives "", a. For pairs, a key without key_sep gets an empty value, only the first
    // key_sep splits ("c=x=y" gives c and x=y), and an empty key is kept. In the map the last
    // duplicate wins.
    const Case cases[] = {
        {Split::kPieces, "a,,b,", ",", "", {"kept", "a", "", "b"}},
        {Split::kPieces, "", ",", "", {"kept"}},
        {Split::kPieces, ",a", ",", "", {"kept", "", "a"}},
        {Split::kPieces, ",", ",", "", {"kept", ""}},
        {Split::kPieces, "a::b:c::", "::", "", {"kept", "a", "b:c"}},  // a string, not a set
        {Split::kPieces, "x\ty", "\t", "", {"kept", "x", "y"}},
        {Split::kPairs,
         "a=1,b,c=x=y,=z",
         ",",
         "=",
         {"kept", "v", "a", "1", "b", "", "c", "x=y", "", "z"}},
        {Split::kMap,
         "min_map_qual=10,max=,x",
         ",",
         "=",
         {"kept", "v", "max", "", "min_map_qual", "10", "x", ""}},
        {Split::kMap, "k=1,k=2,kept=w", ",", "=", {"k", "2", "kept", "w"}},
        {Split::kMap, "a:=1;b:=2;", ";", ":=", {"a", "1", "b", "2", "kept", "v"}},
        {Split::kFirst, "abc", "::", "", {"abc", ""}, 0},
        {Split::kFirst, "a::b::c", "::", "", {"a", "b::c"}, 2},
        {Split::kFirst, "key=", "=", "", {"key", ""}, 1},
        {Split::kFirst, "", "=", "", {"", ""}, 0},
    };
    for (const Case& c : cases) {
        size_t sep_len = 0;
        EXPECT_EQ(run_split(c.how, c.text, c.sep, c.key_sep, &sep_len), c.expect)
            << "'" << c.text << "' at '" << c.sep << "'";
        // Rows other than kFirst leave sep_len at 0, which matches the default field.
        EXPECT_EQ(sep_len, c.first_sep_len) << "'" << c.text << "'";
    }
}

// Selects the parser that a row exercises.
enum class Parse { kBool, kDouble, kDoubleClamped, kUint };

TEST(StrUtil, Parsing) {
    struct Case {
        Parse how;
        const char* text;
        double lo, hi;  // bounds of the clamped parsers
        double before;  // the output's value before the call
        int code;
        double after;  // the output's value after the call
    };
    // The value parse_double saturates to on overflow and on "inf".
    const double kMax = DBL_MAX;
    // The largest uint32_t value, held exactly in a double.
    const double kU32 = 4294967295.0;
    // Codes are 0 on success, 22 when the text holds no value and 34 when the value is out of
    // range or clamped. Trailing text after a number is accepted ("12abc" gives 12), but
    // parse_bool takes only a whole true or false in any letter case. On failure parse_double
    // writes 0 while parse_uint_clamped keeps the old 7. Underflow gives 34 even when 0 lies
    // within the bounds.
    const Case cases[] = {
        {Parse::kBool, "TRUE", 0, 0, 0, 0, 1},
        {Parse::kBool, "true", 0, 0, 0, 0, 1},
        {Parse::kBool, "FaLsE", 0, 0, 1, 0, 0},
        {Parse::kBool, "yes", 0, 0, 1, 22, 1},
        {Parse::kBool, "", 0, 0, 0, 22, 0},
        {Parse::kBool, "true ", 0, 0, 0, 22, 0},

        {Parse::kDouble, "2.5", 0, 0, 7, 0, 2.5},
        {Parse::kDouble, "  -2.5e3", 0, 0, 7, 0, -2500},
        {Parse::kDouble, "12abc", 0, 0, 7, 0, 12},
        {Parse::kDouble, "0x1p4", 0, 0, 7, 0, 16},
        {Parse::kDouble, "1e999", 0, 0, 7, 34, kMax},
        {Parse::kDouble, "-1e999", 0, 0, 7, 34, -kMax},
        {Parse::kDouble, "inf", 0, 0, 7, 34, kMax},
        {Parse::kDouble, "1e-400", 0, 0, 7, 34, 0},  // underflow
        {Parse::kDouble, "", 0, 0, 7, 22, 0},
        {Parse::kDouble, "abc", 0, 0, 7, 22, 0},
        {Parse::kDouble, "nan", 0, 0, 7, 22, 0},
        {Parse::kDoubleClamped, "0.25", 0, 1, 7, 0, 0.25},
        {Parse::kDoubleClamped, "1", 0, 1, 7, 0, 1},
        {Parse::kDoubleClamped, "-5", 0, 1, 7, 34, 0},
        {Parse::kDoubleClamped, "1.5", 0, 1, 7, 34, 1},
        {Parse::kDoubleClamped, "1e999", 0, 1, 7, 34, 1},
        {Parse::kDoubleClamped, "-1e999", 0, 1, 7, 34, 0},
        {Parse::kDoubleClamped, "1e-400", 0, 1, 7, 34, 0},  // 34 although 0 is within bounds
        {Parse::kDoubleClamped, "1e-400", 0.5, 1, 7, 34, 0.5},
        {Parse::kDoubleClamped, "-nan", -1, 1, 7, 22, 0},

        {Parse::kUint, "42", 0, 100, 7, 0, 42},
        {Parse::kUint, " 42", 0, 100, 7, 0, 42},
        {Parse::kUint, "0x10", 0, 100, 7, 0, 16},
        {Parse::kUint, "010", 0, 100, 7, 0, 8},
        {Parse::kUint, "12abc", 0, 100, 7, 0, 12},
        {Parse::kUint, "100", 10, 100, 7, 0, 100},
        {Parse::kUint, "500", 0, 100, 7, 34, 100},
        {Parse::kUint, "5", 10, 100, 7, 34, 10},
        {Parse::kUint, "-1", 0, 100, 7, 34, 100},  // wraps to the largest value
        {Parse::kUint, "99999999999999999999999", 0, 100, 7, 34, 100},
        {Parse::kUint, "4294967296", 0, kU32, 7, 34, kU32},  // above 32 bits, not truncated
        {Parse::kUint, "4294967295", 0, kU32, 7, 0, kU32},
        {Parse::kUint, "abc", 0, 100, 7, 22, 7},
        {Parse::kUint, "", 0, 100, 7, 22, 7},
    };
    for (const Case& c : cases) {
        int code = -1;
        double after = 0;
        switch (c.how) {
            case Parse::kBool: {
                // The bool starts from the row's before value, so "yes" can be seen to leave true
                // in place.
                bool out = c.before != 0;
                code = parse_bool(c.text, out);
                after = out;
                break;
            }
            case Parse::kDouble: {
                double out = c.before;
                code = parse_double(c.text, out);
                after = out;
                break;
            }
            case Parse::kDoubleClamped: {
                double out = c.before;
                code = parse_double_clamped(c.text, c.lo, c.hi, out);
                after = out;
                break;
            }
            case Parse::kUint: {
                uint32_t out = static_cast<uint32_t>(c.before);
                // The row's doubles hold these values exactly, so narrowing them to uint32_t loses
                // nothing.
                const uint32_t lo = static_cast<uint32_t>(c.lo), hi = static_cast<uint32_t>(c.hi);
                code = parse_uint_clamped(c.text, lo, hi, out);
                after = out;
                break;
            }
        }
        EXPECT_EQ(code, c.code) << "'" << c.text << "'";
        EXPECT_EQ(after, c.after) << "'" << c.text << "'";
    }
}

}  // namespace
}  // namespace talvoren
