/*
 * Converts between URL text and its fields, percent-encodes and decodes bytes, splits and joins
 * text at one character, reads key-value lists and "key: value" configuration text, and forwards
 * base64 to the compat layer. Each function works only on its arguments and returns or fills its
 * outputs. parse_config_text passes every line through parse_config_line on a bounded copy of that
 * line.
 */
#include "base/http/url_text.h"

#include <cctype>
#include <cstring>

#include "base/compat/hash_encode.h"
#include "base/http/http_request.h"

namespace talvoren {

bool parse_url(const std::string& url, std::string& scheme, std::string& host, std::string& port,
               std::string& user, std::string& password, std::string& path, std::string& query) {
    scheme.clear();
    host.clear();
    port.clear();
    user.clear();
    password.clear();
    path.clear();
    query.clear();
    std::string rest = url;
    size_t p = url.find("://");
    if (p != std::string::npos) {
        scheme = url.substr(0, p);
        rest = url.substr(p + 3);
    }
    // The path is cut off first, so an '@' or ':' inside it cannot be taken for user or port.
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        path = rest.substr(slash);
        rest.resize(slash);
    }
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        std::string userinfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        size_t colon = userinfo.find(':');
        if (colon != std::string::npos) {
            user = userinfo.substr(0, colon);
            password = userinfo.substr(colon + 1);
        } else {
            user = userinfo;
        }
    }
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        port = rest.substr(colon + 1);
        host = rest.substr(0, colon);
    } else {
        host = rest;
    }
    // The query is looked for only in the path; "h?x=1" with no '/' keeps "?x=1" in the host.
    size_t q = path.find('?');
    if (q != std::string::npos) {
        query = path.substr(q + 1);
        path.resize(q);
    }
    return true;
}

std::string format_url(const HTTPRequest& r) {
    std::string url = r.scheme + "://";
    if (!r.user.empty()) {
        url += r.user;
        if (!r.password.empty()) url += ":" + r.password;
        url += "@";
    }
    url += r.host;
    if (!r.port.empty()) url += ":" + r.port;
    url += r.path;
    if (!r.query.empty()) url += "?" + r.query;
    return url;
}

std::string url_encode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // isascii guards the class tests, since isalnum may accept bytes above 127 in some
        // locales. A space (0x20) becomes "%20", and byte 0xC3 becomes "%C3".
        if (isascii(c) && (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string url_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        // An escape: copied unchanged up to the character that breaks it, or
        // to the end of the text when it is unfinished.
        size_t j = i + 1;
        int value = 0;
        for (; j < n && j < i + 3; ++j) {
            int h = hex_value(text[j]);
            if (h < 0) break;
            value = value * 16 + h;
        }
        // Worked examples: "%41" gives "A". "%4g" is copied as "%4g", including the 'g' that broke
        // it. "%4" at the end is copied as "%4". In "%%41" the second '%' breaks the first escape,
        // so "%%" is copied and "41" follows as plain text.
        if (j == i + 3) {
            out += char(value);
            i = j;
        } else {
            size_t end = j < n ? j + 1 : n;
            out.append(text, i, end - i);
            i = end;
        }
    }
    return out;
}

std::vector<std::string> split_string(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t off = 0;
    for (;;) {
        size_t p = text.find(separator, off);
        if (p == std::string::npos) {
            // "a,,b" gives "a", "" and "b"; empty text gives one empty item.
            out.push_back(text.substr(off));
            return out;
        }
        out.push_back(text.substr(off, p - off));
        off = p + 1;
    }
}

std::string join_string(const std::vector<std::string>& items, char separator) {
    std::string out;
    for (const std::string& item : items) {
        // Empty items after the first non-empty one still get separators: "a", "" and "b" join to
        // "a,,b".
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

void parse_key_values(const std::string& text, std::map<std::string, std::string>& out, char item_sep,
                      char kv) {
    size_t off = 0;
    while (off < text.size()) {
        size_t end = text.find(item_sep, off);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(off, end - off);
        size_t k = item.find(kv);
        // Worked example: "a=1&b&a=2" with '&' and '=' gives a=1 and b with an empty value. An
        // empty item between two separators adds an empty key.
        if (k != std::string::npos)
            out.emplace(item.substr(0, k), item.substr(k + 1));
        else
            out.emplace(item, std::string());
        off = end + 1;
    }
}

std::string base64_encode(const void* data, uint32_t length, bool no_newline) {
    return compat::base64_encode_bio(data, length, no_newline);
}

int base64_decode(const std::string& text, std::vector<unsigned char>& out) {
    // Text with no line feed is decoded as a single line.
    return compat::base64_decode_bio(text, out, text.find('\n') == std::string::npos);
}

bool parse_config_line(char* line, char** key, char** value) {
    auto space = [](char c) { return isspace(static_cast<unsigned char>(c)) != 0; };
    // The cut at '#' happens before anything else, so a '#' inside a value also ends the line.
    if (char* hash = strchr(line, '#')) *hash = '\0';
    char* k = line;
    while (*k && space(*k)) ++k;
    char* colon = strchr(k, ':');
    if (!colon) return false;
    char* v = colon + 1;
    char* kend = colon;
    while (kend > k && space(kend[-1])) --kend;
    *kend = '\0';
    while (*v && space(*v)) ++v;
    char* vend = v + strlen(v);
    while (vend > v && space(vend[-1])) --vend;
    *vend = '\0';
    *key = k;
    *value = v;
    return true;
}

namespace {
template <class Store>
void each_config_line(const char* text, Store store) {
    char buf[1024];
    for (const char* p = text; *p;) {
        const char* nl = strchr(p, '\n');
        size_t len = nl ? size_t(nl - p) + 1 : strlen(p);
        // Each line, with its line feed, is copied into the buffer up to 1023 characters. p then
        // advances by the full length, so the rest of an overlong line is skipped rather than read
        // as a new line. The line feed is removed by parse_config_line's trimming.
        size_t take = len < sizeof buf - 1 ? len : sizeof buf - 1;
        memcpy(buf, p, take);
        buf[take] = '\0';
        char *key, *value;
        if (parse_config_line(buf, &key, &value)) store(key, value);
        p += len;
    }
}
}  // namespace

void parse_config_text(const char* text, std::map<std::string, std::string>& out) {
    each_config_line(text, [&](const char* k, const char* v) { out[k] = v; });
}

void parse_config_text(const char* text, std::multimap<std::string, std::string>& out) {
    each_config_line(text, [&](const char* k, const char* v) { out.emplace(k, v); });
}

}  // namespace talvoren
