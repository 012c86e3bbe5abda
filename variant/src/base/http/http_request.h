#pragma once
// The HTTP request record: what a URL and a request carry. A new request has
// empty strings, both flags 0, no headers and an empty body.

#include <cstdint>
#include <map>
#include <string>

namespace talvoren {

struct HTTPResponse;

struct HTTPRequest {
    std::string method;    // "GET", "HEAD", "CONNECT" or any other method text
    std::string scheme;    // "http" or "https"
    std::string host;      // host name or address literal, without brackets
    std::string port;      // decimal port or a service name; empty: the scheme's
    std::string user;      // Basic credentials; empty: none
    std::string password;
    std::string path;      // starts with "/" when present
    std::string query;     // without the leading "?"; empty: none
    int32_t direct = 0;    // non-zero: connect directly even when a proxy is configured
    int32_t close = 0;     // non-zero: "Connection: close", never pooled
    std::map<std::string, std::string> headers;  // ascending byte order of names
    std::string body;

    // Fills scheme, host, port, user, password, path and query from `url`; on
    // success the method becomes "GET". Flags, headers and body stay.
    bool set_url(const std::string& url);
    // Writes the exchange to standard error, secrets replaced by "***".
    void dump(const HTTPResponse& response) const;
};

}  // namespace talvoren
