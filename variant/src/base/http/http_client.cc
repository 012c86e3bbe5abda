/*
 * Speaks HTTP/1.1 over connections handed out by an opener chosen from the client's settings. send
 * writes the request head and body, reads the status line, header block and body, and may return
 * the connection to the opener's pool under the request's pool key. request wraps send in at most
 * five attempts, signing each through an HTTPAuth, following redirects through the signer's
 * redirect and pausing after a 429. Secret header fields are masked when dumped and dropped when a
 * redirect changes host or port.
 */
#include "base/http/http_client.h"

#include <openssl/err.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/http/http_connection.h"
#include "base/http/http_opener.h"
#include "base/http/http_wire.h"
#include "base/http/proxy_opener.h"
#include "base/http/url_text.h"

namespace talvoren {

namespace {

void strip_line_end(std::string& line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
}

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307; }

// Header fields whose values are secrets: never printed, and dropped when a
// redirect leaves the host they were made for.
bool is_secret_field(const std::string& name) {
    static const char* const kSecret[] = {"authorization", "proxy-authorization", "x-amz-security-token",
                                          "x-oss-security-token"};
    for (const char* s : kSecret)
        if (strcasecmp(name.c_str(), s) == 0) return true;
    return false;
}

// A per-process pause of 0 to 990 ms in steps of 10: pid 4321 gives 21 * 10 = 210 ms.
int process_pause_ms() { return static_cast<int>(getpid() % 100) * 10; }

}  // namespace

// ---- message format -------------------------------------------------------

std::string tls_error_text() {
    std::string text;
    // ERR_print_errors_cb empties this thread's OpenSSL error queue into text; the callback
    // returns 1 to keep going.
    ERR_print_errors_cb(
        [](const char* str, size_t len, void* u) -> int {
            static_cast<std::string*>(u)->append(str, len);
            return 1;
        },
        &text);
    return text;
}

// Sends "METHOD path[?query] HTTP/1.1", one "Name: value" line per header field and a blank line,
// then the body, and reports whether the flush succeeded.
bool write_request(Connection& conn, const HTTPRequest& request) {
    std::string head;
    head.reserve(256);
    head += request.method;
    head += ' ';
    head += request.path;
    if (!request.query.empty()) {
        head += '?';
        head += request.query;
    }
    head += " HTTP/1.1\r\n";
    for (const auto& field : request.headers) {
        head += field.first;
        head += ": ";
        head += field.second;
        head += "\r\n";
    }
    head += "\r\n";
    conn.write(head);
    // A body above INT_MAX bytes is not sent and the call fails.
    if (request.body.size() > static_cast<std::size_t>(INT_MAX)) return false;
    conn.write(request.body);
    return conn.flush();
}

bool read_status_line(Connection& conn, HTTPResponse& response) {
    std::string line;
    if (!conn.read_line(line, kHTTPLineMax)) return false;
    strip_line_end(line);
    // Example: "HTTP/1.1 200 OK" gives version 11, status 200 and reason "OK"; a line with fewer
    // than two blanks, or any other version, fails.
    if (line.compare(0, 5, "HTTP/") != 0) return false;
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    std::string version = line.substr(5, blank - 5);
    if (version == "1.1")
        response.version = 11;
    else if (version == "1.0")
        response.version = 10;
    else if (version == "0.9")
        response.version = 9;
    else
        return false;
    std::size_t second = line.find(' ', blank + 1);
    if (second == std::string::npos) return false;
    response.status = static_cast<int32_t>(std::strtol(line.substr(blank + 1, second - blank - 1).c_str(), nullptr, 10));
    response.reason = line.substr(second + 1);
    return true;
}

bool read_header_block(Connection& conn, HTTPResponse& response) {
    std::string line;
    std::string last;  // name of the field a continuation line extends
    bool have_last = false;
    for (;;) {
        // The end of the stream ends the block successfully, just as an empty line does.
        if (!conn.read_line(line, kHTTPLineMax)) return true;
        strip_line_end(line);
        if (line.empty()) return true;
        if (line[0] == ' ' || line[0] == '\t') {
            if (!have_last) return false;
            // A line beginning with a blank or tab is appended, whitespace included, to the
            // previous field; such a line before any field fails.
            response.headers[last] += line;
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) return false;
        std::string name = line.substr(0, colon);
        // Names are lowercased, so lookups elsewhere use lowercase names; a repeated field is
        // joined with a comma, "a" then "b" giving "a,b".
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t v = colon + 1;
        while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
        std::string value = line.substr(v);
        auto it = response.headers.find(name);
        if (it != response.headers.end()) {
            it->second += ',';
            it->second += value;
        } else {
            response.headers.emplace(name, std::move(value));
        }
        last = std::move(name);
        have_last = true;
    }
}

bool read_body(Connection& conn, HTTPResponse& response, std::size_t max_body) {
    auto cl = response.headers.find("content-length");
    if (cl != response.headers.end()) {
        long long n = std::strtoll(cl->second.c_str(), nullptr, 10);
        if (n < 0 || n > INT32_MAX) return false;
        // The length must fit what is left of max_body after the body already held, the difference
        // being clamped at zero.
        if (static_cast<unsigned long long>(n) > max_body - std::min(max_body, response.body.size()))
            return false;
        // At most 16 MiB is reserved up front, whatever length is announced.
        response.body.reserve(response.body.size() + static_cast<std::size_t>(std::min(n, 1LL << 24)));
        if (n > 0 && !conn.read_append(response.body, static_cast<std::size_t>(n))) return false;
    }
    auto te = response.headers.find("transfer-encoding");
    if (te != response.headers.end() && te->second == "chunked") {
        std::string line;
        for (;;) {
            if (!conn.read_line(line, kHTTPLineMax)) return false;
            // Chunk sizes are hexadecimal; strtoll stops at the first non-hex character, so
            // anything after the size is ignored.
            long long size = std::strtoll(line.c_str(), nullptr, 16);
            if (size > 0) {
                if (static_cast<unsigned long long>(size) > max_body - std::min(max_body, response.body.size()))
                    return false;
                if (!conn.read_append(response.body, static_cast<std::size_t>(size))) return false;
            }
            // Reads the line ending each chunk; after the zero-size chunk this is the line that
            // ends the body.
            if (!conn.read_line(line, kHTTPLineMax)) return false;
            if (size == 0) break;
        }
    }
    return true;
}

// ---- records and signers ---------------------------------------------------

bool HTTPRequest::set_url(const std::string& url) {
    if (!parse_url(url, scheme, host, port, user, password, path, query)) return false;
    // Any earlier method is replaced by GET.
    method = "GET";
    return true;
}

void HTTPRequest::dump(const HTTPResponse& response) const {
    std::fprintf(stderr, "Request %s\n", method.c_str());
    std::fprintf(stderr, "HOST: %s\n", host.c_str());
    std::fprintf(stderr, "PATH: %s\n", path.c_str());
    for (const auto& f : headers)
        std::fprintf(stderr, "%s: %s\n", f.first.c_str(), is_secret_field(f.first) ? "***" : f.second.c_str());
    std::fprintf(stderr, "Response %d %s\n", response.status, response.reason.c_str());
    for (const auto& f : response.headers)
        std::fprintf(stderr, "%s: %s\n", f.first.c_str(), is_secret_field(f.first) ? "***" : f.second.c_str());
    std::fprintf(stderr, "\n%s", response.body.c_str());
}

HTTPAuth::~HTTPAuth() = default;

void HTTPAuth::sign(HTTPRequest&) {}

void HTTPAuth::redirect(HTTPRequest& request, const HTTPResponse& response) {
    auto it = response.headers.find("location");
    if (it == response.headers.end()) return;
    const std::string& target = it->second;
    std::size_t sep = target.find("://");
    if (sep == std::string::npos) {
        request.path = target;
        return;
    }
    request.scheme = target.substr(0, sep);
    std::string rest = target.substr(sep + 3);
    std::size_t colon = rest.find(':');
    std::size_t slash = rest.find('/');
    std::size_t authority_end = slash == std::string::npos ? rest.size() : slash;
    if (colon != std::string::npos && colon < authority_end) {
        request.host = rest.substr(0, colon);
        request.port = rest.substr(colon + 1, authority_end - colon - 1);
    } else {
        request.host = rest.substr(0, authority_end);
        request.port.clear();
    }
    // A bare scheme and host has no path of its own: the root.
    request.path = slash == std::string::npos ? "/" : rest.substr(slash);
}

void BasicAuth::sign(HTTPRequest& request) {
    // The value is "Basic " followed by the base64 of "user:password", under Proxy-Authorization
    // when proxy_ is set.
    std::string credentials = request.user + ":" + request.password;
    std::string value = "Basic " + base64_encode(credentials.data(), static_cast<uint32_t>(credentials.size()), true);
    request.headers.emplace(proxy_ ? "Proxy-Authorization" : "Authorization", value);
}

// ---- the client ------------------------------------------------------------

HTTPClient::HTTPClient(const HTTPClientSettings& settings)
    : settings_(settings), opener_(select_opener(settings_)) {}

HTTPClient::~HTTPClient() = default;

bool HTTPClient::send(HTTPRequest& request, HTTPResponse& response, std::size_t max_body) {
    // Only http and https are sent; anything else gets a local status 400.
    if (request.scheme != "http" && request.scheme != "https") {
        response.status = 400;
        response.reason = "Unknown scheme " + request.scheme;
        return false;
    }
    response.status = 0;
    response.headers.clear();
    response.body.clear();
    // Clearing the error queue first lets tls_error_text report only errors raised while opening.
    ERR_clear_error();
    std::unique_ptr<Connection> conn = opener_->open(request, response);
    if (!conn) {
        // A status set by the opener on failure is kept; otherwise the response becomes 400, with
        // the TLS error text as its body.
        if (response.status == 0) {
            response.status = 400;
            response.reason = "Failed to open connection";
            response.body = tls_error_text();
        }
        return false;
    }
    bool ok = write_request(*conn, request) && read_status_line(*conn, response) &&
              read_header_block(*conn, response) &&
              (request.method == "HEAD" || read_body(*conn, response, max_body));
    if (!ok) return false;  // the connection closes as it goes out of scope

    // The connection is pooled only when the request did not ask to close, the reply is newer than
    // HTTP/1.0, it did not say Connection: close and the connection is still usable; otherwise it
    // closes on return.
    if (request.close || response.version <= 10) return true;
    auto c = response.headers.find("connection");
    if (c != response.headers.end() && c->second == "close") return true;
    if (conn->unusable()) return true;
    opener_->put(HTTPOpener::pool_key(request), std::move(conn));
    return true;
}

bool HTTPClient::request(HTTPRequest& request, HTTPResponse& response, HTTPAuth& auth, std::size_t max_body) {
    // Host and Connection are set once before the loop; Host is set again after each redirect
    // because the host may change.
    request.headers["Host"] = request.host;
    request.headers["Connection"] = request.close ? "close" : "keep-alive";
    // A negative rate_limit_pause_ms selects the per-process pause.
    int pause_ms = settings_.rate_limit_pause_ms >= 0 ? settings_.rate_limit_pause_ms : process_pause_ms();
    bool ok = true;
    // Each pass signs and sends; a failed send ends the loop at once with false.
    for (int attempt = 5; attempt > 0; --attempt) {
        response.headers.clear();
        response.body.clear();
        auth.sign(request);
        ok = send(request, response, max_body);
        if (!ok) return false;
        if (is_redirect(response.status)) {
            // The copy taken before the redirect lets a refused downgrade restore the request.
            HTTPRequest before = request;
            auth.redirect(request, response);
            // Never follow a secure URL to a plain one: the 3xx is the answer.
            if (before.scheme == "https" && request.scheme != "https") {
                request = std::move(before);
                return true;
            }
            // Credentials made for one host never travel to another; the signer
            // makes fresh ones for the new host when it signs again.
            if (strcasecmp(before.host.c_str(), request.host.c_str()) != 0 || before.port != request.port) {
                for (auto it = request.headers.begin(); it != request.headers.end();)
                    it = is_secret_field(it->first) ? request.headers.erase(it) : std::next(it);
            }
            request.headers["Host"] = request.host;
            continue;
        }
        // After a 429 the same request is sent again once the pause is over.
        if (response.status == 429) {
            if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            continue;
        }
        return true;
    }
    // After five redirects or 429s the last response stands and the result is true.
    return ok;
}

}  // namespace talvoren
