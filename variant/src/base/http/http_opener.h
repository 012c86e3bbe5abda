#pragma once
// Direct connections, the keep-alive pool and the TLS context of one client.
// The proxy openers derive from this class, reach their proxy through its
// direct open() and share its pool and TLS context.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/http_client.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace talvoren {

class Connection;

class HTTPOpener {
public:
    // Runs the process-wide set-up once (proxy exception list, SIGPIPE ignored),
    // then builds the TLS context from the settings. Reports no failure: a
    // context that could not be built makes every "https" connection fail.
    explicit HTTPOpener(const HTTPClientSettings& settings);
    virtual ~HTTPOpener();
    HTTPOpener(const HTTPOpener&) = delete;
    HTTPOpener& operator=(const HTTPOpener&) = delete;

    // A ready connection for the request (TLS handshake done for "https"), from
    // the pool or newly dialled; null with the reason in `response`.
    virtual std::unique_ptr<Connection> open(HTTPRequest& request, HTTPResponse& response);
    // "DIRECT", or the proxy's URL with its password hidden.
    virtual std::string describe() const;

    // The pool: idle keep-alive connections by key (host, ":", port or scheme).
    std::unique_ptr<Connection> take(const std::string& key);
    void put(const std::string& key, std::unique_ptr<Connection> conn);
    std::size_t pooled() const;

    // True when `host` is to be reached without the proxy (no_proxy, NO_PROXY).
    static bool proxy_exempt(const std::string& host);

    // The pool key of a request.
    static std::string pool_key(const HTTPRequest& request);

protected:
    // The connecting step: resolve, connect (bounded by the connect time-out),
    // keep-alive probes, I/O time-outs. Null with the reason in `response`; `plain`
    // is set when a test seam asks for no TLS on this connection.
    std::unique_ptr<Connection> dial(const std::string& host, const std::string& service,
                                     HTTPResponse& response, bool* plain = nullptr);
    // TLS above `conn` for `host` with this opener's context.
    bool start_tls(Connection& conn, const std::string& host);

    HTTPClientSettings settings_;

private:
    SSL_CTX* ctx_ = nullptr;
    std::multimap<std::string, std::unique_ptr<Connection>> pool_;
    mutable std::mutex pool_mutex_;
};

// Whether `host` matches an item of the exception list: "*" and the empty item
// match every host; any other item matches the host's last characters,
// compared without regard to letter case.
bool proxy_exception_matches(const std::vector<std::string>& items, const std::string& host);

// The exception list from the environment: `no_proxy`, else `NO_PROXY`, split at ",".
std::vector<std::string> proxy_exceptions_from_env();

namespace detail {

// Test seam: where the opener actually dials. The hook sees the host and the
// service text of every connection and may send it elsewhere (and ask for no
// TLS above it); returns false to dial as asked. The program never installs one.
struct DialTarget {
    std::string host, service;
    bool plain = false;
};
using DialOverride = std::function<bool(const std::string& host, const std::string& service,
                                        DialTarget& target)>;
void set_dial_override(DialOverride hook);

}  // namespace detail

}  // namespace talvoren
