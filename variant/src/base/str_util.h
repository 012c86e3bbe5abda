#pragma once
// Splitting texts at separator strings and reading booleans and numbers with range
// checks; shared by the option parsers.
//
// Splitting: the separator is a string (matched whole, not as a set of characters);
// the text between two adjacent separators is an empty piece; an empty piece at the
// very end (the text ends with a separator, or is empty) is dropped. Results are
// appended to the output, which is not cleared first.
//
// Parsing returns errno-style codes: 0 on success, 22 (EINVAL) when the text holds no
// number, 34 (ERANGE) when the value lies outside the bounds, the output then clamped
// to the nearest bound. Leading white space is skipped and characters after the number
// are ignored ("12abc" reads as 12).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace talvoren {

// head = the text before the first separator, tail = the text after it; without a
// separator head = the whole text and tail is empty.
void str_split_first(const char* text, const char* sep, std::string& head, std::string& tail);

// *head = text; at the first separator writes a zero byte, points *tail behind the
// separator and returns the separator's length; without one *tail = null and 0 is returned.
size_t str_split_first_inplace(char* text, const char* sep, char** head, char** tail);

// Writes a zero byte at every separator and appends a pointer to each piece.
void str_split_inplace(char* text, const char* sep, std::vector<char*>& pieces);

// Appends a copy of each piece.
void str_split(const char* text, const char* sep, std::vector<std::string>& pieces);

// Appends (key, value) for each piece, split at its first key separator ("a=b=c" gives
// "a" and "b=c"); a piece without one gives an empty value.
void str_split_pairs(const char* text, const char* sep, const char* key_sep,
                     std::vector<std::pair<std::string, std::string>>& pairs);

// As str_split_pairs, into a map: a later key overwrites an earlier one.
void str_split_map(const char* text, const char* sep, const char* key_sep,
                   std::map<std::string, std::string>& map);

// "true" or "false" in any case; 22 for anything else, leaving `out` unchanged.
int parse_bool(const char* text, bool& out);

// parse_double_clamped with the bounds of the finite doubles.
int parse_double(const char* text, double& out);

// Stores the converted value (0 when there is none) and clamps it to [lo, hi]. An
// overflow or an underflow to 0 returns 34 even when the stored value lies within the
// bounds. A text that reads as not-a-number returns 22 and stores 0.
int parse_double_clamped(const char* text, const double& lo, const double& hi, double& out);

// Reads a 64-bit unsigned number in base 0 (decimal, 0x hexadecimal, 0 octal) and clamps
// it to [lo, hi]. A leading minus sign wraps around like strtoul ("-1" is the largest
// value, so it is clamped to hi with 34). On 22 `out` is unchanged.
int parse_uint_clamped(const char* text, const uint32_t& lo, const uint32_t& hi, uint32_t& out);

}  // namespace talvoren
