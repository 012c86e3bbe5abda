#pragma once
// URL and text helpers of the HTTP module, also used elsewhere: URL fields,
// percent-encoding, splitting and joining at a character, key-value lists,
// base64 (through the TLS library's encoding layer) and "key: value" text.
// Stateless and safe on any thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace talvoren {

struct HTTPRequest;

// Splits a URL into its fields without decoding or validating anything (a URL
// without "://" has an empty scheme; an IPv6 literal is split at its first
// ':'). All outputs are emptied first. Always true.
bool parse_url(const std::string& url, std::string& scheme, std::string& host, std::string& port,
               std::string& user, std::string& password, std::string& path, std::string& query);
// scheme://[user[:password]@]host[:port]path[?query]
std::string format_url(const HTTPRequest& request);

// Keeps ASCII letters, digits and "-._~"; every other byte becomes %XX (upper case).
std::string url_encode(const std::string& text);
// Replaces %XX escapes (either case); a broken or unfinished escape is copied unchanged.
std::string url_decode(const std::string& text);

// n separators always give n + 1 items (possibly empty).
std::vector<std::string> split_string(const std::string& text, char separator);
// The separator is written only after non-empty accumulated text, so leading
// empty items leave no trace.
std::string join_string(const std::vector<std::string>& items, char separator);
// Items separated by `item_sep`, each "key<kv>value" or just "key" (empty
// value). The first occurrence of a key wins, also over entries already in the map.
void parse_key_values(const std::string& text, std::map<std::string, std::string>& out, char item_sep,
                      char kv);

// Standard base64; without `no_newline` a line feed follows every 64
// characters and the end.
std::string base64_encode(const void* data, uint32_t length, bool no_newline);
// Decodes `text` (as one line when it holds no line feed). `out` is resized to
// the text's length; the result is the number of leading bytes decoded (0 or
// negative when nothing could be decoded).
int base64_decode(const std::string& text, std::vector<unsigned char>& out);

// One "key: value" line, worked in place: cut at '#', white space trimmed
// around key and value. False when the line holds no ':'.
bool parse_config_line(char* line, char** key, char** value);
// Every line of `text` (at most its first 1023 characters each) that holds a
// key; a later key replaces an earlier one in the map form, the multimap keeps all.
void parse_config_text(const char* text, std::map<std::string, std::string>& out);
void parse_config_text(const char* text, std::multimap<std::string, std::string>& out);

}  // namespace talvoren
