/*
 * Opens connections to HTTP targets, either directly or through a proxy named by the environment.
 * select_opener reads http_proxy or HTTP_PROXY, splits it with parse_proxy_value, and picks an
 * HTTP CONNECT opener, a SOCKS5 opener or the direct HTTPOpener. Each proxy opener sends direct or
 * exempt requests through the base open, resolves the target port, and returns a pooled connection
 * for the request's key when there is one; otherwise it builds a new tunnel. For "https" targets
 * it starts TLS to the target host on that tunnel. The HTTP opener parses Proxy-Authenticate
 * challenges and keeps the Basic signer it creates in a shared pointer that is read and replaced
 * atomically across calls.
 */
#include "base/http/proxy_opener.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/http/http_connection.h"
#include "base/http/http_wire.h"

namespace talvoren {

namespace {

// Every proxy-side failure in this file is reported through this helper as status 400, with the
// cause as the body text.
void fail_open(HTTPResponse& response, std::string detail) {
    response.status = 400;
    response.reason = "Failed to open connection";
    response.body = std::move(detail);
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // which is undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The target's port as a number: decimal text (modulo 65536), else a service
// name from the system's database. The port text is the request's port, or its
// scheme when that is empty.
bool target_port(const HTTPRequest& request, HTTPResponse& response, unsigned& port) {
    // Worked number: "8080" gives 8080, while "70000" wraps to 4464 because the modulo is applied
    // at each digit (7000 * 10 = 70000, and 70000 % 65536 = 4464). Text with any non-digit, such
    // as "https", goes to the service lookup instead.
    const std::string& text = request.port.empty() ? request.scheme : request.port;
    bool digits = !text.empty();
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        value = (value * 10 + static_cast<unsigned>(c - '0')) % 65536;
    }
    if (digits) {
        port = value;
        return true;
    }
    struct servent entry, *found = nullptr;
    char buf[1024];
    if (getservbyname_r(text.c_str(), nullptr, &entry, buf, sizeof buf, &found) == 0 && found) {
        // s_port is stored in network byte order, so ntohs turns it into a host number.
        port = ntohs(static_cast<uint16_t>(found->s_port));
        return true;
    }
    fail_open(response, "Unknown port " + text + "\n");
    return false;
}

bool is_ipv6_literal(const std::string& host) {
    unsigned char buf[16];
    // A CONNECT target with colons inside it must be bracketed so that the port after the last
    // colon stays unambiguous.
    return inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string proxy_url(const char* scheme, const ProxyAddress& p) {
    std::string url = scheme;
    // The password never appears in diagnostics.
    if (!p.user.empty() || !p.password.empty()) url += p.user + ":***@";
    url += p.host;
    if (!p.port.empty()) url += ":" + p.port;
    return url;
}

// ---- challenge list ----

bool is_separator(char c) {
    // These are the HTTP token separators; NUL is added because strchr also matches the terminator
    // of its set.
    return std::strchr("\"(),/:;<=>?@[\\]{} \t", c) != nullptr || c == '\0';
}

class ChallengeParser {
public:
    explicit ChallengeParser(const std::string& text) : s_(text) {}

    // Worked example: for `Basic realm="a", Digest realm="b"` the scheme "basic" is read, then
    // realm=a. Next the word "Digest" is read as a name, but it is not followed by '=', so the
    // first challenge is closed, pos_ rewinds, and "Digest" starts a second challenge. The result
    // is true with two entries. A bare word after a scheme that runs to the end, as in "Negotiate
    // abc", returns false.
    bool parse(std::vector<AuthChallenge>& out) {
        for (;;) {
            skip_ws();
            if (end()) return !out.empty();
            AuthChallenge ch;
            if (!token(ch.scheme)) return false;
            ch.scheme = lower(ch.scheme);
            // With no white space after the scheme, only the end of text or a ',' may follow;
            // "Basic,Digest" gives two challenges with no parameters.
            if (skip_ws() == 0) {
                if (end()) {
                    out.push_back(std::move(ch));
                    continue;
                }
                if (s_[pos_] != ',') return false;
                ++pos_;
                out.push_back(std::move(ch));
                continue;
            }
            // Parameters until the challenge ends.
            for (;;) {
                if (end()) {
                    out.push_back(std::move(ch));
                    break;
                }
                std::size_t name_start = pos_;
                std::string name;
                if (!token(name)) return false;
                name = lower(name);
                skip_ws();
                if (end()) return false;
                if (s_[pos_] != '=') {
                    // The token was the next challenge's scheme, not a parameter name.
                    out.push_back(std::move(ch));
                    pos_ = name_start;
                    break;
                }
                ++pos_;
                skip_ws();
                std::string value;
                if (!end() && s_[pos_] == '"') {
                    if (!quoted(value)) return false;
                } else if (!token(value)) {
                    return false;
                }
                skip_ws();
                if (!end()) {
                    // A ',' after a value closes that parameter; the next word may be another
                    // parameter or the next scheme, which the '=' test above tells apart.
                    if (s_[pos_] != ',') return false;
                    ++pos_;
                }
                // emplace keeps the first value when a parameter name repeats within one
                // challenge.
                ch.params.emplace(name, value);
                skip_ws();
            }
        }
    }

private:
    bool end() const { return pos_ >= s_.size(); }
    std::size_t skip_ws() {
        std::size_t start = pos_;
        while (!end() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
        return pos_ - start;
    }
    bool token(std::string& out) {
        std::size_t start = pos_;
        while (!end() && !is_separator(s_[pos_])) ++pos_;
        out = s_.substr(start, pos_ - start);
        // Empty tokens and tokens over 1023 characters both fail the parse.
        return !out.empty() && out.size() <= 1023;
    }
    bool quoted(std::string& out) {
        ++pos_;  // opening quote
        for (;;) {
            if (end()) return false;
            char c = s_[pos_++];
            if (c == '"') return true;
            // A backslash takes the next character literally, so \" puts a quote into the value.
            // Text ending inside the quotes or after a lone backslash fails.
            if (c == '\\') {
                if (end()) return false;
                c = s_[pos_++];
            }
            out += c;
            if (out.size() > 1023) return false;
        }
    }

    // A reference to the caller's text: the parser must not outlive the string it was built from.
    const std::string& s_;
    std::size_t pos_ = 0;
};

}  // namespace

bool parse_auth_challenges(const std::string& text, std::vector<AuthChallenge>& out) {
    // out is emptied first, so a failed parse never leaves challenges from an earlier call.
    out.clear();
    return ChallengeParser(text).parse(out);
}

ProxyAddress parse_proxy_value(const std::string& value) {
    ProxyAddress p;
    std::string rest;
    std::size_t sep = value.find("://");
    if (sep != std::string::npos) {
        p.scheme = value.substr(0, sep);
        rest = value.substr(sep + 3);
    } else {
        p.scheme = "http";
        rest = value;
    }
    // Cutting at '/' before looking for '@' keeps an '@' in a path from being taken as
    // credentials.
    rest = rest.substr(0, rest.find('/'));
    std::size_t at = rest.find('@');
    if (at != std::string::npos) {
        std::string userpart = rest.substr(0, at);
        rest = rest.substr(at + 1);
        std::size_t colon = userpart.find(':');
        p.user = userpart.substr(0, colon);
        if (colon != std::string::npos) p.password = userpart.substr(colon + 1);
    }
    std::size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        p.host = rest.substr(0, colon);
        p.port = rest.substr(colon + 1);
    } else {
        p.host = rest;
        p.port = p.scheme;  // resolved through the service database
    }
    return p;
}

std::unique_ptr<HTTPOpener> select_opener(const HTTPClientSettings& settings) {
    // The lower-case variable is checked first and wins when both are set. Scheme matching below
    // is case-sensitive; any other scheme, such as "https", falls back to a direct connection.
    const char* value = std::getenv("http_proxy");
    if (!value) value = std::getenv("HTTP_PROXY");
    if (!value) return std::make_unique<HTTPOpener>(settings);
    ProxyAddress p = parse_proxy_value(value);
    if (p.scheme == "http") return std::make_unique<HTTPProxyOpener>(settings, std::move(p));
    if (p.scheme == "socks" || p.scheme == "socks5") return std::make_unique<SOCKS5Opener>(settings, std::move(p));
    return std::make_unique<HTTPOpener>(settings);
}

// ---- HTTP proxy ----

HTTPProxyOpener::HTTPProxyOpener(const HTTPClientSettings& settings, ProxyAddress proxy)
    : HTTPOpener(settings), proxy_(std::move(proxy)) {}

std::string HTTPProxyOpener::describe() const { return proxy_url("http://", proxy_); }

std::unique_ptr<Connection> HTTPProxyOpener::connect_proxy(HTTPRequest& connect, HTTPResponse& response) {
    // connect carries the proxy's host and port, so the base open reaches the proxy itself. The
    // status is not checked here; the caller decides on 200 or 407 from response.
    std::unique_ptr<Connection> conn = HTTPOpener::open(connect, response);
    if (!conn) return nullptr;
    // The proxy's body is read with a limit of 1 << 20 (1048576 bytes) so the connection is
    // positioned after the reply before tunnelling.
    if (!write_request(*conn, connect) || !read_status_line(*conn, response) ||
        !read_header_block(*conn, response) || !read_body(*conn, response, 1 << 20))
        return nullptr;
    return conn;
}

std::unique_ptr<Connection> HTTPProxyOpener::open(HTTPRequest& request, HTTPResponse& response) {
    if (request.direct || proxy_exempt(request.host)) return HTTPOpener::open(request, response);
    unsigned port = 0;
    // The port is resolved before the pool lookup, so an unknown port fails even when a tunnel
    // could have been reused.
    if (!target_port(request, response, port)) return nullptr;
    if (auto tunnel = take(pool_key(request))) return tunnel;

    HTTPRequest connect;
    connect.method = "CONNECT";
    connect.scheme = "http";
    connect.host = proxy_.host;
    connect.port = proxy_.port;
    connect.user = proxy_.user;
    connect.password = proxy_.password;
    // Worked example: host "::1" and port 443 give "[::1]:443", and "example.org" with 80 gives
    // "example.org:80". The Host header keeps the bare host.
    connect.path = (is_ipv6_literal(request.host) ? "[" + request.host + "]" : request.host) + ":" +
                   std::to_string(port);
    connect.headers["Host"] = request.host;

    // The atomic load copies the shared pointer, so the signer stays alive while signing even if
    // another thread stores a new one.
    std::shared_ptr<HTTPAuth> used = std::atomic_load(&signer_);
    if (used) used->sign(connect);
    std::unique_ptr<Connection> conn = connect_proxy(connect, response);
    if (!conn) return nullptr;

    if (response.status == 407) {
        // The 407 connection is dropped; a retry opens a new one.
        conn.reset();
        // The header is looked up under its lower-case name. When it is absent, the 407 response
        // is left to the caller unchanged.
        auto field = response.headers.find("proxy-authenticate");
        if (field == response.headers.end()) return nullptr;
        std::vector<AuthChallenge> challenges;
        if (!parse_auth_challenges(field->second, challenges)) {
            response.body = "Failed to parse authentiation challenge: " + field->second + "\n";
            return nullptr;
        }
        // A 407 after a signed request means the credentials were refused, so no second attempt is
        // made.
        if (used) {  // the proxy refused the credentials we sent
            response.body = "Proxy authentiation failed\n";
            return nullptr;
        }
        response.body.clear();
        std::shared_ptr<HTTPAuth> made;
        // The first "basic" challenge wins. Schemes listed before it are noted in the body, which
        // is cleared when Basic is found and otherwise explains the failure.
        for (const AuthChallenge& ch : challenges) {
            if (ch.scheme == "basic") {
                made = std::make_shared<BasicAuth>(true);
                std::atomic_store(&signer_, made);
                break;
            }
            response.body += "Unsupported authentication scheme: " + ch.scheme;
        }
        if (!made) return nullptr;
        // Headers and body are cleared so the retry's response does not mix with the 407's fields.
        response.headers.clear();
        response.body.clear();
        made->sign(connect);
        conn = connect_proxy(connect, response);
        if (!conn) return nullptr;
    }
    // A second 407 also ends here, since authentication is retried only once per call.
    if (response.status != 200) return nullptr;
    // On success the proxy's headers and body are dropped; status and reason stay as the proxy
    // sent them.
    response.headers.clear();
    response.body.clear();
    if (request.scheme == "https" && !start_tls(*conn, request.host)) return nullptr;
    return conn;
}

// ---- SOCKS5 proxy ----

SOCKS5Opener::SOCKS5Opener(const HTTPClientSettings& settings, ProxyAddress proxy)
    : HTTPOpener(settings), proxy_(std::move(proxy)) {}

std::string SOCKS5Opener::describe() const { return proxy_url("socks5://", proxy_); }

std::unique_ptr<Connection> SOCKS5Opener::open(HTTPRequest& request, HTTPResponse& response) {
    // Indexed by the SOCKS5 reply code; entries 1 to 8 are the failure texts.
    static const char* const kReply[] = {"Succeeded",
                                         "General SOCKS server failure",
                                         "Connection not allowed by ruleset",
                                         "Network unreachable",
                                         "Host unreachable",
                                         "Connection refused",
                                         "TTL expired",
                                         "Command not supported",
                                         "Address type not supported"};
    if (request.direct || proxy_exempt(request.host)) return HTTPOpener::open(request, response);
    unsigned port = 0;
    if (!target_port(request, response, port)) return nullptr;
    // Tunnels are pooled under the target's key, like HTTP proxy tunnels.
    if (auto tunnel = take(pool_key(request))) return tunnel;

    // One-byte length fields: longer values cannot be sent and are refused.
    if (proxy_.user.size() > 255 || proxy_.password.size() > 255 || request.host.size() > 255) {
        fail_open(response, "SOCKS user name, password or host name longer than 255 bytes\n");
        return nullptr;
    }
    // Failures in dial, flush or read_exact return null without a fail_open message of this file.
    std::unique_ptr<Connection> conn = dial(proxy_.host, proxy_.port, response);
    if (!conn) return nullptr;

    auto put_byte = [&](unsigned v) {
        char c = static_cast<char>(v);
        conn->write(&c, 1);
    };
    unsigned char ans[4];
    // Greeting: version 5, then the count of offered methods and the methods themselves. With a
    // user, 0 (none) and 2 (user name and password) are offered; without one, only 0.
    if (!proxy_.user.empty()) {
        conn->write("\x05\x02\x00\x02", 4);
    } else {
        conn->write("\x05\x01\x00", 3);
    }
    if (!conn->flush() || !conn->read_exact(ans, 2)) return nullptr;
    if (ans[0] != 5) {
        fail_open(response, "Unknown SOCKS version " + std::to_string(ans[0]) + "\n");
        return nullptr;
    }
    // Method 2 starts the user name and password exchange: version 1, length-prefixed user,
    // length-prefixed password. The reply must be version 1 and status 0.
    if (ans[1] == 2) {
        put_byte(1);
        put_byte(static_cast<unsigned>(proxy_.user.size()));
        conn->write(proxy_.user);
        put_byte(static_cast<unsigned>(proxy_.password.size()));
        conn->write(proxy_.password);
        if (!conn->flush() || !conn->read_exact(ans, 2)) return nullptr;
        if (ans[0] != 1) {
            fail_open(response, "Unknown basic auth version " + std::to_string(ans[0]) + "\n");
            return nullptr;
        }
        if (ans[1] != 0) {
            fail_open(response, "Basic auth failed\n");
            return nullptr;
        }
    } else if (ans[1] != 0) {
        fail_open(response, "Auth methods not supported\n");
        return nullptr;
    }

    // CONNECT request header: version 5, command 1 (connect), reserved 0. The address type byte
    // follows: 1 for IPv4, 4 for IPv6, 3 for a length-prefixed host name.
    conn->write("\x05\x01\x00", 3);
    unsigned char addr[16];
    if (inet_pton(AF_INET, request.host.c_str(), addr) == 1) {
        put_byte(1);
        conn->write(addr, 4);
    } else if (inet_pton(AF_INET6, request.host.c_str(), addr) == 1) {
        put_byte(4);
        conn->write(addr, 16);
    } else {
        put_byte(3);
        put_byte(static_cast<unsigned>(request.host.size()));
        conn->write(request.host);
    }
    // The port goes out big-endian: 443 becomes the bytes 0x01, 0xBB.
    put_byte(port >> 8);
    put_byte(port & 0xff);
    if (!conn->flush() || !conn->read_exact(ans, 4)) return nullptr;
    if (ans[0] != 5) {
        fail_open(response, "Unknown SOCKS version " + std::to_string(ans[0]) + "\n");
        return nullptr;
    }
    // Codes 1 to 8 have a text in kReply; 0 means success.
    if (ans[1] >= 1 && ans[1] <= 8) {
        fail_open(response, std::string(kReply[ans[1]]) + "\n");
        return nullptr;
    }
    if (ans[1] > 8 || ans[2] != 0) {
        fail_open(response, "SOCKS protocol error\n");
        return nullptr;
    }
    // The bound address and port follow the reply header and must be read so the tunnel starts at
    // the target's first byte. IPv4 is 4 + 2 = 6 bytes, IPv6 is 16 + 2 = 18, and a name is 1
    // length byte plus up to 255 + 2 bytes, which fits the 258-byte buffer. An unknown address
    // type reads nothing more.
    unsigned char bound[258];
    std::size_t rest = 0;
    if (ans[3] == 1) {
        rest = 6;
    } else if (ans[3] == 4) {
        rest = 18;
    } else if (ans[3] == 3) {
        if (!conn->read_exact(bound, 1)) return nullptr;
        rest = static_cast<std::size_t>(bound[0]) + 2;
    }
    if (rest > 0 && !conn->read_exact(bound, rest)) return nullptr;

    if (request.scheme == "https" && !start_tls(*conn, request.host)) return nullptr;
    return conn;
}

}  // namespace talvoren
