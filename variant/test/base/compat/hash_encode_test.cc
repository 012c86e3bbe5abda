/*
 * Checks the hashing and text helpers against known digests and by equivalence. The line variants
 * must equal the plain functions applied to the lines joined by single newlines, with no trailing
 * newline. Base64 output must stay on one line and round-trip.
 */
#include "base/compat/hash_encode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvoren::compat {
namespace {

TEST(HashEncode, DigestsAndMacsMatchPublishedValues) {
    struct Case {
        std::string got;
        const char* hex;
    } cases[] = {
        {sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {hmac_sha256("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
        // RFC 4231 test case 2.
        {hmac_sha256("Jefe", "what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_hex(c.got), c.hex);
    // Newlines go only between lines, so an empty list hashes like "" and two empty lines hash
    // like a single "\n".
    EXPECT_EQ(sha256_lines({"a", "b"}), sha256("a\nb"));
    EXPECT_EQ(sha256_lines({}), sha256(""));
    EXPECT_EQ(sha256_lines({"", ""}), sha256("\n"));
    EXPECT_EQ(hmac_sha256_lines("k", {"x", "y", "z"}), hmac_sha256("k", "x\ny\nz"));
    std::string long_key(200, 'K');  // longer than the block: hashed first
    EXPECT_EQ(hmac_sha256_lines(long_key, {"m"}), hmac_sha256(long_key, "m"));
    // Because the long key is hashed first, the 200-byte key gives a different MAC from the
    // one-byte key.
    EXPECT_NE(hmac_sha256(long_key, "m"), hmac_sha256("K", "m"));
}

TEST(HashEncode, TextHelpers) {
    // Lowercase hex, two digits per byte, the zero byte included.
    EXPECT_EQ(to_hex(std::string("\x00\xab", 2)), "00ab");
    EXPECT_EQ(to_lower("AbC-1"), "abc-1");
    EXPECT_EQ(to_upper("AbC-1"), "ABC-1");
    struct Trim {
        const char* in;
        const char* out;
    } trims[] = {{"\t x \t", "x"}, {" \n", "\n"}, {"", ""}, {" \t ", ""}, {"a b", "a b"}};
    for (const Trim& t : trims) EXPECT_EQ(trim(t.in), t.out) << t.in;
    // An empty suffix always matches; a suffix longer than the string never does.
    EXPECT_TRUE(ends_with("abc", ""));
    EXPECT_TRUE(ends_with("abc", "bc"));
    EXPECT_FALSE(ends_with("", "a"));
    EXPECT_FALSE(ends_with("abc", "xabc"));
}

TEST(HashEncode, OneLineBase64) {
    EXPECT_EQ(base64_encode_line("abc", 3), "YWJj");
    std::string data(200, '\xfe');
    std::string text = base64_encode_line(data.data(), 200);
    // 200 bytes give 268 characters, past MIME's 76-character wrap width, yet no line break
    // appears.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    std::vector<unsigned char> out;
    EXPECT_EQ(base64_decode_line("YWJj", out), 3);
    // The buffer can be longer than the decoded data (four bytes for three here); the return value
    // gives the length to use.
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "abc");
    EXPECT_EQ(base64_decode_line(text, out), 200);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 200), data);
}

}  // namespace
}  // namespace talvoren::compat
