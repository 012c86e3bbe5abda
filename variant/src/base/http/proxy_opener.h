#pragma once
// Proxy selection and the two proxy openers: HTTP proxies (CONNECT tunnels,
// Basic proxy authentication) and SOCKS version 5 proxies (with or without a
// user name and password). Both add TLS above the tunnel for "https" targets,
// so the proxy only sees the encrypted stream.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/http/http_opener.h"

namespace talvoren {

// The opener the proxy environment selects (http_proxy, else HTTP_PROXY):
// HTTPProxyOpener for scheme "http", SOCKS5Opener for "socks" and "socks5",
// the direct HTTPOpener otherwise.
std::unique_ptr<HTTPOpener> select_opener(const HTTPClientSettings& settings);

// A proxy's URL parts as the selection reads them.
struct ProxyAddress {
    std::string scheme, host, port, user, password;
};
ProxyAddress parse_proxy_value(const std::string& value);

class HTTPProxyOpener : public HTTPOpener {
public:
    HTTPProxyOpener(const HTTPClientSettings& settings, ProxyAddress proxy);
    std::unique_ptr<Connection> open(HTTPRequest& request, HTTPResponse& response) override;
    std::string describe() const override;

private:
    std::unique_ptr<Connection> connect_proxy(HTTPRequest& connect, HTTPResponse& response);

    ProxyAddress proxy_;
    // Made by the first 407 that offers Basic; signs every later CONNECT. Shared
    // so that a signer displaced by another thread stays valid while in use.
    std::shared_ptr<HTTPAuth> signer_;
};

class SOCKS5Opener : public HTTPOpener {
public:
    SOCKS5Opener(const HTTPClientSettings& settings, ProxyAddress proxy);
    std::unique_ptr<Connection> open(HTTPRequest& request, HTTPResponse& response) override;
    std::string describe() const override;

private:
    ProxyAddress proxy_;
};

// One challenge of a "proxy-authenticate" field: lower-case scheme and parameters.
struct AuthChallenge {
    std::string scheme;
    std::map<std::string, std::string> params;
};
// Parses a challenge list; false when the text is malformed or holds none.
bool parse_auth_challenges(const std::string& text, std::vector<AuthChallenge>& out);

}  // namespace talvoren
