/*
 * Tests for the URL and text helpers. parse_url splits a URL into seven fields and format_url puts
 * them back together; the other helpers cover percent encoding, splitting and joining, key/value
 * lists, base64 and "key: value" config lines. Most tests feed a table of cases through one
 * helper, compare the whole result and print the input when a case fails.
 */
#include "base/http/url_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/http/http_request.h"

namespace talvoren {
namespace {

TEST(UrlText, ParseUrlSplitsWithoutDecoding) {
    struct Case {
        std::string url;
        std::vector<std::string> fields;  // scheme host port user password path query
    } cases[] = {
        {"s3://bucket/dir/key.bam", {"s3", "bucket", "", "", "", "/dir/key.bam", ""}},
        {"me:pw@host:8080/p/q?a=1&b", {"", "host", "8080", "me", "pw", "/p/q", "a=1&b"}},
        {"https://u@h/x%20y", {"https", "h", "", "u", "", "/x%20y", ""}},
        {"http://h?x/y", {"http", "h?x", "", "", "", "/y", ""}},
        {"http://[::1]:80/", {"http", "[", ":1]:80", "", "", "/", ""}},
        {"", {"", "", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        // Every output starts as "stale", so the comparison proves that parse_url overwrites all
        // seven fields, even the ones that end up empty.
        std::vector<std::string> f(7, "stale");
        EXPECT_TRUE(parse_url(c.url, f[0], f[1], f[2], f[3], f[4], f[5], f[6]));
        EXPECT_EQ(f, c.fields) << c.url;
    }
}

TEST(UrlText, FormatUrlRoundTrips) {
    for (std::string url : {"https://u:p@host:8443/a/b?x=1", "http://host/", "s3://bucket/key", "http://u@h"}) {
        HTTPRequest r;
        parse_url(url, r.scheme, r.host, r.port, r.user, r.password, r.path, r.query);
        r.method = "GET";
        r.headers["X"] = "not part of the URL";
        EXPECT_EQ(format_url(r), url);
    }
}

TEST(UrlText, PercentEncodingBothWays) {
    // Space, slash and byte 0xff become upper-case %XX; '~', '-', '.' and '_' pass through.
    EXPECT_EQ(url_encode("a b~c-d._/\xff"), "a%20b~c-d._%2F%FF");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"%41%62c", "Abc"}, {"%4z", "%4z"},   {"100%", "100%"}, {"%4", "%4"},
                 {"%%41", "%%41"},   {"a%2fb", "a/b"}, {"", ""}};
    // Only a complete %XX escape with two hex digits is decoded, in either case ("%2f" gives "/").
    // A bad or cut-off escape is copied as it is, and in "%%41" the second '%' is not decoded
    // after the failed first one.
    for (const Case& c : cases) EXPECT_EQ(url_decode(c.in), c.out) << c.in;
}

TEST(UrlText, SplitAndJoin) {
    using V = std::vector<std::string>;
    // n separators give n+1 pieces, so an empty input gives one empty piece. join_string drops
    // leading empty pieces but keeps the ones inside.
    EXPECT_EQ(split_string("", ','), V{""});
    EXPECT_EQ(split_string("a,b,", ','), (V{"a", "b", ""}));
    EXPECT_EQ(split_string(",,", ','), (V{"", "", ""}));
    EXPECT_EQ(join_string({"", "a"}, ','), "a");
    EXPECT_EQ(join_string({"", "", "a"}, ','), "a");
    EXPECT_EQ(join_string({"a", "", "b"}, ','), "a,,b");
    EXPECT_EQ(join_string({}, ','), "");
}

// Entries already in the map and later repeats of a key are left alone. An item without '=' maps
// to "", an empty item gives the key "", and only the first '=' splits, so "c=x=y" gives the value
// "x=y".
TEST(UrlText, KeyValuesKeepTheFirstOccurrence) {
    std::map<std::string, std::string> m{{"pre", "old"}};
    parse_key_values("a=1,b,a=2,,pre=new,c=x=y,", m, ',', '=');
    std::map<std::string, std::string> expected{{"pre", "old"}, {"a", "1"}, {"b", ""}, {"", ""}, {"c", "x=y"}};
    EXPECT_EQ(m, expected);
}

TEST(UrlText, Base64WithAndWithoutLineBreaks) {
    // true means no line breaks. false adds '\n' after each 64 output characters and at the end,
    // so 100 bytes become 136 characters with the first break at offset 64.
    EXPECT_EQ(base64_encode("abc", 3, true), "YWJj");
    EXPECT_EQ(base64_encode("abc", 3, false), "YWJj\n");
    std::string long_text(100, 'x');
    std::string broken = base64_encode(long_text.data(), 100, false);
    EXPECT_EQ(broken.find('\n'), 64u);
    EXPECT_EQ(broken.back(), '\n');
    std::vector<unsigned char> out;
    // The return value is the number of decoded bytes. The vector can be longer: 8 input
    // characters leave out.size() at 8 while only 6 bytes are valid. Empty input returns zero or
    // less.
    EXPECT_EQ(base64_decode(broken, out), 100);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 100), long_text);
    EXPECT_EQ(base64_decode("YWJjZGVm", out), 6);
    EXPECT_EQ(out.size(), 8u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "abcdef");
    EXPECT_LE(base64_decode("", out), 0);
}

// Key and value are trimmed, and '#' starts a comment even in mid-line. The key ends at the first
// colon, so "a b: c:d" keeps "c:d" as the value. A line with no colon, or one that starts with
// '#', returns false. Each case parses a writable copy of the line.
TEST(UrlText, ConfigLinesAndText) {
    struct Case {
        std::string line;
        bool has_key;
        std::string key, value;
    } cases[] = {
        {"  key :  a value \t\n", true, "key", "a value"},
        {"k:v # comment", true, "k", "v"},
        {"# k: v", false, "", ""},
        {"no colon", false, "", ""},
        {":", true, "", ""},
        {"a b: c:d", true, "a b", "c:d"},
    };
    for (const Case& c : cases) {
        std::string buf = c.line;
        char *k = nullptr, *v = nullptr;
        ASSERT_EQ(parse_config_line(&buf[0], &k, &v), c.has_key) << c.line;
        if (c.has_key) {
            EXPECT_EQ(std::string(k), c.key);
            EXPECT_EQ(std::string(v), c.value);
        }
    }
    // The map keeps the last value for "a" and the multimap keeps both. Comment lines and lines
    // that are not pairs are dropped.
    const char* text = "a: 1\n#a: 9\nb:x\na: 2\nnot a pair\n";
    std::map<std::string, std::string> m;
    parse_config_text(text, m);
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "2"}, {"b", "x"}}));
    std::multimap<std::string, std::string> mm;
    parse_config_text(text, mm);
    EXPECT_EQ(mm, (std::multimap<std::string, std::string>{{"a", "1"}, {"a", "2"}, {"b", "x"}}));
    // Lines are cut at 1023 characters.
    std::string long_line = "k: " + std::string(2000, 'v') + "\nz: 1";
    std::map<std::string, std::string> cut;
    parse_config_text(long_line.c_str(), cut);
    // "k: " plus 1020 'v's fill the 1023-character limit. The rest of that line is dropped, yet
    // the next line, "z: 1", is still parsed.
    EXPECT_EQ(cut["k"].size(), 1020u);
    EXPECT_EQ(cut["z"], "1");
}

}  // namespace
}  // namespace talvoren
