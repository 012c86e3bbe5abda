#pragma once
// Hashing and encoding helpers of the request signers: SHA-256 digests and
// HMAC-SHA256 through OpenSSL, hexadecimal and one-line base64 text, and the
// few byte-wise string operations that signing needs. Stateless and safe on
// any thread. Digests and MACs are returned as raw bytes in a string.

#include <cstdint>
#include <string>
#include <vector>

namespace talvoren::compat {

// The SHA-256 digest of `data`: 32 raw bytes.
std::string sha256(const std::string& data);
// The digest of the lines joined with "\n" (none after the last; no lines:
// the digest of empty input).
std::string sha256_lines(const std::vector<std::string>& lines);
// HMAC-SHA256 of `data` keyed with the bytes of `key` (any length, empty too).
std::string hmac_sha256(const std::string& key, const std::string& data);
std::string hmac_sha256_lines(const std::string& key, const std::vector<std::string>& lines);

// Two lower-case hexadecimal digits per byte, high half first.
std::string to_hex(const std::string& bytes);
// Byte-wise through the C library's tolower / toupper.
std::string to_lower(const std::string& s);
std::string to_upper(const std::string& s);
// Without leading and trailing blanks and tabs (only those two).
std::string trim(const std::string& s);
bool ends_with(const std::string& s, const std::string& suffix);

// Standard base64 ("=" padded) on one line, without any line feed.
std::string base64_encode_line(const void* data, unsigned int length);
// Decodes `text` as one unbroken base64 line. `out` is resized to the text's
// length and the decoded bytes are written at its start; the result is their
// number (0 or negative when nothing could be decoded).
int base64_decode_line(const std::string& text, std::vector<unsigned char>& out);

// The base64 layer shared with the URL helpers: with `no_newline` the text is
// one line, otherwise a line feed follows every 64 characters and the end.
std::string base64_encode_bio(const void* data, uint32_t length, bool no_newline);
int base64_decode_bio(const std::string& text, std::vector<unsigned char>& out, bool no_newline);

}  // namespace talvoren::compat
