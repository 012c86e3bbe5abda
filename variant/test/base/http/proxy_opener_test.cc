// Proxy selection, the HTTP proxy's CONNECT tunnels with Basic proxy
// authentication, and SOCKS5 tunnels, against local proxies.

#include "base/http/proxy_opener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/http/http_client.h"
#include "support/loopback_server.h"

namespace talvoren {
namespace {

// Sets the proxy variables for one test and restores them afterwards.
class ProxyEnv {
public:
    // The current values of both variables are saved before anything is changed. A nullptr
    // argument means the variable is unset.
    ProxyEnv(const char* lower, const char* upper) {
        for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
            const char* v = std::getenv(name);
            // present tells an unset variable apart from an empty one, so the destructor restores
            // exactly the old state.
            saved_.push_back({name, v ? v : "", v != nullptr});
        }
        set("http_proxy", lower);
        set("HTTP_PROXY", upper);
        // The exception list is read once per process, by the first client.
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
    }
    ~ProxyEnv() {
        // Variables that were absent before are unset again rather than set empty.
        for (const Saved& s : saved_) set(s.name.c_str(), s.present ? s.value.c_str() : nullptr);
    }

private:
    static void set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    struct Saved {
        std::string name, value;
        bool present;
    };
    std::vector<Saved> saved_;
};

// An origin server that answers every request with its own port in the body.
test::LoopbackServer origin() {
    // The body names the method and target the origin received, so a test can see that its request
    // went through a tunnel unchanged.
    return test::LoopbackServer([](int fd) {
        test::WireRequest r;
        while (test::read_wire_request(fd, r)) {
            std::string body = "origin " + r.method + " " + r.target;
            if (!test::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                         "\r\n\r\n" + body))
                return;
        }
    });
}

// The port is taken after the last colon, so "target.test:4321" gives 4321.
int port_of(const std::string& authority) { return std::atoi(authority.substr(authority.rfind(':') + 1).c_str()); }

struct ProxyLog {
    // Proxy handlers append while the test reads, so both sides take this lock.
    std::mutex mutex;
    std::vector<test::WireRequest> connects;
};

// An HTTP proxy that asks for Basic u:p (when `challenge` is set) and then tunnels.
test::LoopbackServer http_proxy(ProxyLog& log, std::string challenge) {
    // Each CONNECT is logged. When a challenge is set and the Basic credentials are missing or
    // wrong, the proxy answers 407 and keeps reading on the same connection so the client can
    // retry. Otherwise it dials the target, answers 200 and relays until one side ends.
    return test::LoopbackServer([&log, challenge](int fd) {
        test::WireRequest r;
        while (test::read_wire_request(fd, r)) {
            {
                std::lock_guard<std::mutex> lock(log.mutex);
                log.connects.push_back(r);
            }
            auto auth = r.headers.find("proxy-authorization");
            // An empty challenge means the proxy asks for no credentials.
            if (!challenge.empty() && (auth == r.headers.end() || auth->second != "Basic dTpw")) {
                test::write_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " +
                                        challenge + "\r\nContent-Length: 6\r\n\r\ndenied");
                continue;
            }
            // Only the port of the CONNECT target is used and the host is always loopback, so a
            // name like target.test never needs resolving.
            int target = test::connect_loopback(port_of(r.target));
            if (target < 0) {
                test::write_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            test::write_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
            test::relay(fd, target);
            ::close(target);
            return;
        }
    });
}

// Fields set one by one: a URL cannot carry an IPv6 literal host.
HTTPRequest get(const std::string& host, int port, const std::string& path = "/x") {
    HTTPRequest r;
    r.method = "GET";
    r.scheme = "http";
    r.host = host;
    r.port = std::to_string(port);
    r.path = path;
    return r;
}

TEST(ProxySelection, OpenerFromEnvironment) {
    struct Case {
        const char *lower, *upper, *describe;
    } cases[] = {
        {nullptr, nullptr, "DIRECT"},
        {nullptr, "socks5://proxy.example:1080", "socks5://proxy.example:1080"},
        {"socks://p", "http://ignored:1", "socks5://p:socks"},
        {"proxyhost", nullptr, "http://proxyhost:http"},
        {"https://p:1", nullptr, "DIRECT"},
        {"http://u:secret@p:3128/path", nullptr, "http://u:***@p:3128"},
        {"", "http://ignored:1", "http://:http"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.describe);
        ProxyEnv env(c.lower, c.upper);
        // Each case builds its own client inside its ProxyEnv, so the opener reflects that case's
        // variables.
        HTTPClient client;
        EXPECT_EQ(client.opener().describe(), c.describe);
    }
    // A user with no colon gets an empty password, and scheme and port fall back to http.
    ProxyAddress a = parse_proxy_value("u@h");
    EXPECT_EQ(a.scheme, "http");
    EXPECT_EQ(a.user, "u");
    EXPECT_EQ(a.password, "");
    EXPECT_EQ(a.host, "h");
    EXPECT_EQ(a.port, "http");
}

TEST(ProxyChallenges, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::string> schemes;
        const char* realm;  // of the last challenge
    } cases[] = {
        {"Basic realm=\"proxy\"", true, {"basic"}, "proxy"},
        {"Negotiate, Digest realm=x", true, {"negotiate", "digest"}, "x"},
        {"Digest realm=x, Negotiate", false, {}, nullptr},
        {"NTLM", true, {"ntlm"}, nullptr},
        {"Basic realm=\"a\\\"b\", Digest realm=y", true, {"basic", "digest"}, "y"},
        {"=x", false, {}, nullptr},
        {"", false, {}, nullptr},
        {"Basic realm=\"open", false, {}, nullptr},
        {"Basic realm=", false, {}, nullptr},
    };
    // Traced rules: scheme names are lowercased and quoted values may escape a quote with a
    // backslash. "Digest realm=x, Negotiate" fails where the reverse order parses. A leading '=',
    // empty text, an unclosed quote and an empty value fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<AuthChallenge> out;
        ASSERT_EQ(parse_auth_challenges(c.text, out), c.ok);
        if (!c.ok) continue;
        ASSERT_EQ(out.size(), c.schemes.size());
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].scheme, c.schemes[i]);
        if (c.realm) {
            // Only the last challenge's realm is checked.
            EXPECT_EQ(out.back().params["realm"], c.realm);
        }
    }
    std::vector<AuthChallenge> quoted;
    ASSERT_TRUE(parse_auth_challenges("Basic realm=\"a\\\"b\"", quoted));
    EXPECT_EQ(quoted[0].params["realm"], "a\"b");
}

TEST(HTTPProxy, AnswersBasicChallengeAndSignsLaterTunnels) {
    auto target1 = origin(), target2 = origin();
    ProxyLog log;
    auto proxy = http_proxy(log, "Basic realm=\"test\"");
    // The environment is set before the client is built, so the client picks up the proxy with
    // credentials.
    ProxyEnv env(("http://u:p@127.0.0.1:" + proxy.port_text()).c_str(), nullptr);
    HTTPClient client;
    HTTPAuth auth;
    // A name that no resolver is asked about: only the proxy sees it.
    for (int port : {target1.port(), target1.port(), target2.port()}) {
        HTTPRequest req = get("target.test", port);
        HTTPResponse resp;
        ASSERT_TRUE(client.request(req, resp, auth)) << resp.status << " " << resp.body;
        EXPECT_EQ(resp.body, "origin GET /x");
    }
    std::lock_guard<std::mutex> lock(log.mutex);
    // 407, signed retry, then the second target's tunnel signed up front; the
    // repeated request to the first target reuses its pooled tunnel.
    ASSERT_EQ(log.connects.size(), 3u);
    EXPECT_EQ(log.connects[0].target, "target.test:" + target1.port_text());
    // The first CONNECT is unsigned, and its Host field is the target name without the port.
    EXPECT_EQ(log.connects[0].headers.count("proxy-authorization"), 0u);
    EXPECT_EQ(log.connects[0].headers["host"], "target.test");
    EXPECT_EQ(log.connects[1].headers["proxy-authorization"], "Basic dTpw");
    EXPECT_EQ(log.connects[2].target, "target.test:" + target2.port_text());
    EXPECT_EQ(log.connects[2].headers["proxy-authorization"], "Basic dTpw");
}

TEST(HTTPProxy, ChallengesThatCannotBeAnswered) {
    struct Case {
        const char* challenge;
        const char* user;
        const char* first_body;
        const char* second_body;
    } cases[] = {
        {"Negotiate, Digest realm=x", "u:p", "Unsupported authentication scheme: negotiateUnsupported authentication scheme: digest",
         nullptr},
        {"=x", "u:p", "Failed to parse authentiation challenge: =x\n", nullptr},
        // Wrong credentials: the signed retry gets a second 407, which stands;
        // the next tunnel, signed up front, is refused for good.
        {"Basic realm=y", "u:wrong", "denied", "Proxy authentiation failed\n"},
    };
    auto target = origin();
    // Traced messages: each unsupported scheme adds its own message with no separator, an
    // unparsable challenge is quoted back, and wrong credentials run into the 407 flow.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenge);
        ProxyLog log;
        auto proxy = http_proxy(log, c.challenge);
        ProxyEnv env((std::string("http://") + c.user + "@127.0.0.1:" + proxy.port_text()).c_str(), nullptr);
        HTTPClient client;
        HTTPAuth auth;
        HTTPRequest req = get("target.test", target.port());
        HTTPResponse resp;
        // Every case fails on the first request with the proxy's 407 status.
        EXPECT_FALSE(client.request(req, resp, auth));
        EXPECT_EQ(resp.status, 407);
        EXPECT_EQ(resp.body, c.first_body);
        if (c.second_body) {
            HTTPRequest again = get("target.test", target.port());
            HTTPResponse r2;
            EXPECT_FALSE(client.request(again, r2, auth));
            EXPECT_EQ(r2.body, c.second_body);
        }
    }
}

TEST(HTTPProxy, DirectRequestsAndUnknownPortsNeverReachTheProxy) {
    auto target = origin();
    ProxyLog log;
    auto proxy = http_proxy(log, "");
    ProxyEnv env(("http://127.0.0.1:" + proxy.port_text()).c_str(), nullptr);
    HTTPClient client;
    HTTPAuth auth;
    HTTPRequest direct = get("127.0.0.1", target.port());
    // direct set on the request bypasses the proxy for the first request.
    direct.direct = 1;
    HTTPResponse r1;
    ASSERT_TRUE(client.request(direct, r1, auth));
    EXPECT_EQ(r1.body, "origin GET /x");

    HTTPRequest odd;
    // The port is a service name that does not resolve. The request fails with 400 and a body
    // naming the port.
    odd.set_url("http://target.test:nosuchservice/x");
    HTTPResponse r2;
    EXPECT_FALSE(client.request(odd, r2, auth));
    EXPECT_EQ(r2.status, 400);
    EXPECT_EQ(r2.body, "Unknown port nosuchservice\n");
    // Neither request led to a connection to the proxy.
    EXPECT_EQ(proxy.connections(), 0);
}

// ---- SOCKS5 ----

struct SocksLog {
    std::mutex mutex;
    // Each entry holds the method bytes one client offered in its greeting.
    std::vector<std::string> methods;  // offered methods, as bytes
    std::string user, password;
    int address_type = 0;
    std::string address;  // raw bytes of the address
};

// A SOCKS5 proxy; `password` empty means no authentication; `reply` non-zero
// refuses the connect request with that code.
test::LoopbackServer socks_proxy(SocksLog& log, std::string password, int reply) {
    // Plays the server side of SOCKS5: the greeting, an optional username/password exchange and
    // the connect request, then either a refusal or a success reply followed by a relay. Whatever
    // was read is recorded once the exchange ends.
    return test::LoopbackServer([&log, password, reply](int fd) {
        std::string methods, user, pass, address;
        int address_type = 0;
        // Recorded when the exchange ends, never held across the relay.
        auto record = [&] {
            std::lock_guard<std::mutex> lock(log.mutex);
            log.methods.push_back(methods);
            log.user = user;
            log.password = pass;
            log.address_type = address_type;
            log.address = address;
        };
        unsigned char head[2];
        // The greeting is a version byte that must be 5, then a count of the method bytes that
        // follow.
        if (!test::read_n(fd, head, 2) || head[0] != 5) return;
        methods.assign(head[1], '\0');
        if (!test::read_n(fd, &methods[0], methods.size())) return;
        bool want_auth = !password.empty();
        // When a password is required, the client must offer method 2 (username/password);
        // otherwise the proxy answers 0xff, records and stops.
        if (want_auth && methods.find('\x02') == std::string::npos) {
            test::write_all(fd, std::string("\x05\xff", 2));
            return record();
        }
        test::write_all(fd, std::string("\x05", 1) + (want_auth ? '\x02' : '\x00'));
        if (want_auth) {
            // The sub-negotiation is a version byte (not checked), a length-prefixed user and a
            // length-prefixed password.
            unsigned char ver, len;
            if (!test::read_n(fd, &ver, 1) || !test::read_n(fd, &len, 1)) return;
            user.assign(len, '\0');
            if (len && !test::read_n(fd, &user[0], len)) return;
            if (!test::read_n(fd, &len, 1)) return;
            pass.assign(len, '\0');
            if (len && !test::read_n(fd, &pass[0], len)) return;
            bool ok = pass == password;
            // Status 0 accepts the credentials and 1 rejects them, and a rejection ends the
            // exchange.
            test::write_all(fd, std::string("\x01", 1) + (ok ? '\x00' : '\x01'));
            if (!ok) return record();
        }
        unsigned char req[4];
        // The request header is version, command, a reserved byte and the address type; only the
        // type is used.
        if (!test::read_n(fd, req, 4)) return;
        address_type = req[3];
        // Address type 1 has 4 bytes and type 4 has 16, while type 3 carries its own length byte.
        // Any other type reads no address.
        size_t n = req[3] == 1 ? 4 : req[3] == 4 ? 16 : 0;
        if (req[3] == 3) {
            unsigned char len;
            if (!test::read_n(fd, &len, 1)) return;
            n = len;
        }
        address.assign(n, '\0');
        unsigned char port[2];
        if (!test::read_n(fd, &address[0], n) || !test::read_n(fd, port, 2)) return;
        record();
        // The bound address sent in the reply is type 1 with a zero address and port, 7 bytes in
        // all.
        const std::string bound("\x01\x00\x00\x00\x00\x00\x00", 7);
        if (reply != 0) {
            // A nonzero reply refuses the connect with that code.
            test::write_all(fd, std::string("\x05", 1) + char(reply) + '\0' + bound);
            return;
        }
        // The port arrives high byte first.
        int target = test::connect_loopback(port[0] << 8 | port[1]);
        test::write_all(fd, std::string("\x05\x00\x00", 3) + bound);
        test::relay(fd, target);
        ::close(target);
    });
}

TEST(SOCKS5Proxy, TunnelsWithAndWithoutPassword) {
    auto target = origin();
    struct Case {
        const char* userinfo;
        const char* password;  // the proxy's
        const char* host;
        int address_type;
        std::string address;
    } cases[] = {
        {"", "", "127.0.0.1", 1, std::string("\x7f\x00\x00\x01", 4)},
        {"alice:s3cret@", "s3cret", "twenty-chars.targets", 3, "twenty-chars.targets"},
        {"", "", "::1", 4, std::string(15, '\0') + '\x01'},
    };
    // Traced cases: an IPv4 literal is sent as type 1 with its four bytes, a name as type 3 with
    // its text, and "::1" as type 4 with sixteen bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        SocksLog log;
        auto proxy = socks_proxy(log, c.password, 0);
        ProxyEnv env((std::string("socks5://") + c.userinfo + "127.0.0.1:" + proxy.port_text()).c_str(), nullptr);
        HTTPClient client;
        HTTPAuth auth;
        HTTPRequest req = get(c.host, target.port());
        HTTPResponse resp;
        ASSERT_TRUE(client.request(req, resp, auth)) << resp.body;
        EXPECT_EQ(resp.body, "origin GET /x");
        std::lock_guard<std::mutex> lock(log.mutex);
        ASSERT_EQ(log.methods.size(), 1u);
        // Without credentials only method 0 is offered; with them, methods 0 and 2.
        EXPECT_EQ(log.methods[0], *c.password ? std::string("\x00\x02", 2) : std::string("\x00", 1));
        if (*c.password) {
            // Only the user is checked here, since a wrong password would already have made the
            // request fail.
            EXPECT_EQ(log.user, "alice");
        }
        EXPECT_EQ(log.address_type, c.address_type);
        EXPECT_EQ(log.address, c.address);
    }
}

TEST(SOCKS5Proxy, RefusalsAreReported) {
    auto target = origin();
    struct Case {
        const char* userinfo;
        const char* password;
        int reply;
        const char* body;
    } cases[] = {
        {"alice:wrong@", "right", 0, "Basic auth failed\n"},
        {"", "right", 0, "Auth methods not supported\n"},
        {"", "", 5, "Connection refused\n"},
        {"", "", 9, "SOCKS protocol error\n"},
    };
    // Traced cases: a wrong password, no credentials when the proxy needs them, reply 5 and reply
    // 9 each give their own body. Code 9 lies outside the reply codes SOCKS5 defines and is
    // reported as a protocol error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        SocksLog log;
        auto proxy = socks_proxy(log, c.password, c.reply);
        ProxyEnv env((std::string("socks5://") + c.userinfo + "127.0.0.1:" + proxy.port_text()).c_str(), nullptr);
        HTTPClient client;
        HTTPAuth auth;
        HTTPRequest req = get("127.0.0.1", target.port());
        HTTPResponse resp;
        EXPECT_FALSE(client.request(req, resp, auth));
        // Every refusal fails with 400 and the same reason; only the body tells the cases apart.
        EXPECT_EQ(resp.status, 400);
        EXPECT_EQ(resp.reason, "Failed to open connection");
        EXPECT_EQ(resp.body, c.body);
    }
}

}  // namespace
}  // namespace talvoren
