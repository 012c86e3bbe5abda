#pragma once
// The HTTP/1.1 client: one blocking exchange per call on the caller's thread,
// connections from an opener (direct, HTTP proxy or SOCKS5 proxy) and a
// keep-alive pool, bodies held in memory whole. Network and protocol failures
// never throw: calls return false and the response record says why (status 400
// with the reason "Failed to open connection" for failures of the client's own).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/http/http_request.h"

namespace talvoren {

class HTTPOpener;
struct HTTPResponse;

struct HTTPResponse {
    int32_t version = 0;  // 11, 10 or 9
    int32_t status = 0;   // 0 until a status line arrived; 400 for the client's own failures
    std::string reason;
    std::map<std::string, std::string> headers;  // lower-case names; repeats joined with ","
    std::string body;
};

// Signs requests. The base adds nothing and follows redirects.
class HTTPAuth {
public:
    virtual ~HTTPAuth();
    // Called before every attempt; adds or replaces header fields.
    virtual void sign(HTTPRequest& request);
    // Called after a 301, 302, 303 or 307: applies the Location target.
    virtual void redirect(HTTPRequest& request, const HTTPResponse& response);
};

// Basic credentials from the request's user and password, as "Authorization"
// or, for a proxy, "Proxy-Authorization". An existing field is kept.
class BasicAuth : public HTTPAuth {
public:
    explicit BasicAuth(bool proxy) : proxy_(proxy) {}
    void sign(HTTPRequest& request) override;

private:
    bool proxy_;
};

// What a client is built with. The TLS texts hold DER data (empty: unused).
struct HTTPClientSettings {
    std::string ca_cert;       // trusted issuer; also restricts the client to TLS 1.2 with AES-GCM
    std::string cert;          // the client's own certificate
    std::string private_key;   // its key
    std::string dh_params;     // Diffie-Hellman parameters for ephemeral key exchange
    const std::vector<std::string>* roots = nullptr;  // trusted certificates, not owned
    // Peers are verified against the trusted certificates above or, when none are
    // given, against the system's trust store, and their names are checked.
    // Only an explicit false turns verification off.
    bool verify_peer = true;
    // Milliseconds to wait for a connection, and for each read or write on it;
    // 0 waits without a limit.
    int connect_timeout_ms = 20000;
    int io_timeout_ms = 120000;
    // Pause before retrying after a 429, in milliseconds; negative: the process's
    // own pause, (process id modulo 100) x 10 ms, the same for every pause.
    int rate_limit_pause_ms = -1;
};

class HTTPClient {
public:
    // Chooses the opener from the proxy environment (http_proxy, HTTP_PROXY).
    explicit HTTPClient(const HTTPClientSettings& settings = HTTPClientSettings());
    ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

    // Signs, sends, follows up to five redirects and pauses on 429. False when an
    // exchange failed at the transport or protocol level; an HTTP error status is
    // a completed exchange (true). A body longer than `max_body` fails the exchange.
    bool request(HTTPRequest& request, HTTPResponse& response, HTTPAuth& auth,
                 std::size_t max_body = std::numeric_limits<std::size_t>::max());
    // One exchange without signing, redirects or pauses.
    bool send(HTTPRequest& request, HTTPResponse& response,
              std::size_t max_body = std::numeric_limits<std::size_t>::max());

    HTTPOpener& opener() { return *opener_; }
    const HTTPClientSettings& settings() const { return settings_; }

private:
    HTTPClientSettings settings_;
    std::unique_ptr<HTTPOpener> opener_;
};

}  // namespace talvoren
