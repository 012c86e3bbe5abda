/*
 * Splits texts at separator strings and parses booleans and clamped numbers. The copying splitters
 * share for_each_piece, which finds each separator with strstr and passes the piece's start and
 * length to a callback. The pair splitters then cut each piece at its first key separator through
 * str_split_first. The in-place splitters write zero bytes into the caller's buffer, so their
 * pointers are only as good as that buffer. The parsers clear errno before strtod or strtoull so
 * that overflow, underflow and a missing number can be told apart.
 */
#include "base/str_util.h"

#include <strings.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The header documents these codes as the numbers 22 and 34, so the build stops on a platform that
// numbers them otherwise.
static_assert(EINVAL == 22 && ERANGE == 34, "the parsers promise these codes");

namespace talvoren {

namespace {

// Calls emit(piece, length) for every piece of `text` in order.
template <class Emit>
void for_each_piece(const char* text, const char* sep, Emit emit) {
    size_t sep_len = strlen(sep);
    const char* p = text;
    for (const char* q; (q = strstr(p, sep)) != nullptr; p = q + sep_len) emit(p, q - p);
    // Only a non-empty remainder becomes a piece: "a,b," gives "a" and "b", while ",a" gives ""
    // and "a".
    if (*p != '\0') emit(p, strlen(p));
}

void split_pair(const char* piece, size_t len, const char* key_sep, std::string& key,
                std::string& value) {
    // The copy ends the piece with a zero byte, so strstr cannot find a key separator in the text
    // that follows the piece.
    std::string s(piece, len);
    str_split_first(s.c_str(), key_sep, key, value);
}

}  // namespace

void str_split_first(const char* text, const char* sep, std::string& head, std::string& tail) {
    const char* at = strstr(text, sep);
    if (at == nullptr) {
        head = text;
        tail.clear();
        return;
    }
    head.assign(text, at - text);
    tail = at + strlen(sep);
}

size_t str_split_first_inplace(char* text, const char* sep, char** head, char** tail) {
    *head = text;
    char* at = strstr(text, sep);
    if (at == nullptr) {
        *tail = nullptr;
        return 0;
    }
    size_t sep_len = strlen(sep);
    *at = '\0';
    *tail = at + sep_len;
    return sep_len;
}

void str_split_inplace(char* text, const char* sep, std::vector<char*>& pieces) {
    size_t sep_len = strlen(sep);
    char* p = text;
    for (char* q; (q = strstr(p, sep)) != nullptr; p = q + sep_len) {
        *q = '\0';
        pieces.push_back(p);
    }
    if (*p != '\0') pieces.push_back(p);
}

void str_split(const char* text, const char* sep, std::vector<std::string>& pieces) {
    for_each_piece(text, sep, [&](const char* p, size_t n) { pieces.emplace_back(p, n); });
}

void str_split_pairs(const char* text, const char* sep, const char* key_sep,
                     std::vector<std::pair<std::string, std::string>>& pairs) {
    for_each_piece(text, sep, [&](const char* p, size_t n) {
        std::string key, value;
        split_pair(p, n, key_sep, key, value);
        pairs.emplace_back(std::move(key), std::move(value));
    });
}

void str_split_map(const char* text, const char* sep, const char* key_sep,
                   std::map<std::string, std::string>& map) {
    for_each_piece(text, sep, [&](const char* p, size_t n) {
        std::string key, value;
        split_pair(p, n, key_sep, key, value);
        map[key] = std::move(value);
    });
}

int parse_bool(const char* text, bool& out) {
    if (strcasecmp(text, "true") == 0) {
        out = true;
        return 0;
    }
    if (strcasecmp(text, "false") == 0) {
        out = false;
        return 0;
    }
    return EINVAL;
}

int parse_double(const char* text, double& out) {
    const double lo = -DBL_MAX, hi = DBL_MAX;
    return parse_double_clamped(text, lo, hi, out);
}

int parse_double_clamped(const char* text, const double& lo, const double& hi, double& out) {
    char* end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    int err = errno;
    out = v;
    // Overflow to HUGE_VAL, or a 0 with errno set, is clamped and returns 34 before the other
    // checks. Example: "1e400" stores DBL_MAX under parse_double, and "1e-400" stores 0 yet still
    // returns 34. A negative overflow reaches the bound checks below as -HUGE_VAL.
    if ((err == ERANGE && v == HUGE_VAL) || (err != 0 && v == 0)) {
        if (lo > v)
            out = lo;
        else if (v > hi)
            out = hi;
        return ERANGE;
    }
    if (end == text) return EINVAL;
    // Not-a-number would pass every bound check; it is no usable value.
    if (std::isnan(v)) {
        out = 0;
        return EINVAL;
    }
    if (lo > v) {
        out = lo;
        return ERANGE;
    }
    if (v > hi) {
        out = hi;
        return ERANGE;
    }
    return 0;
}

int parse_uint_clamped(const char* text, const uint32_t& lo, const uint32_t& hi, uint32_t& out) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    int err = errno;
    // On overflow strtoull saturates at ULLONG_MAX with ERANGE; here that is clamped to hi.
    if (err == ERANGE && v == ULLONG_MAX) {
        out = hi;
        return ERANGE;
    }
    if (err != 0 && v == 0) {
        // lo is unsigned, so this stores lo.
        out = lo > 0 ? lo : 0;
        return ERANGE;
    }
    if (end == text) return EINVAL;
    if (lo > v) {
        out = lo;
        return ERANGE;
    }
    if (v > hi) {
        out = hi;
        return ERANGE;
    }
    // v lies in [lo, hi] here, so the narrowing to uint32_t is exact.
    out = static_cast<uint32_t>(v);
    return 0;
}

}  // namespace talvoren
