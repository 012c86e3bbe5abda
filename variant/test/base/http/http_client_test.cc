// The HTTP client against local servers: pooling, redirects, rate limits,
// failures and what its diagnostics print.

#include "base/http/http_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/http/http_opener.h"
#include "support/loopback_server.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Requests a server received, in order.
struct Seen {
    // Server handlers and the test both reach requests, so add and size take this lock.
    std::mutex mutex;
    std::vector<test::WireRequest> requests;
    void add(const test::WireRequest& r) {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(r);
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests.size();
    }
};

// Serves every request on a connection with `reply(request)` until the peer closes.
test::LoopbackServer serve(Seen& seen, std::function<std::string(const test::WireRequest&)> reply) {
    // seen is captured by reference, so it must outlive the server; reply is copied into the
    // handler.
    return test::LoopbackServer([&seen, reply](int fd) {
        test::WireRequest r;
        // The loop keeps reading on one connection, so every keep-alive request is recorded. It
        // ends when a read fails because the peer closed, or when a write fails.
        while (test::read_wire_request(fd, r)) {
            seen.add(r);
            if (!test::write_all(fd, reply(r))) return;
        }
    });
}

// A client that ignores proxy variables of the environment it runs in.
HTTPClientSettings local_settings() {
    // This changes the whole process's environment. With both variables gone the client dials the
    // servers directly.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    HTTPClientSettings s;
    // A zero pause lets the 429 retry test run its five attempts without waiting.
    s.rate_limit_pause_ms = 0;
    return s;
}

HTTPRequest get(const test::LoopbackServer& server, const std::string& path = "/x", const char* host = "127.0.0.1") {
    HTTPRequest r;
    EXPECT_TRUE(r.set_url(std::string("http://") + host + ":" + server.port_text() + path));
    return r;
}

TEST(HTTPClient, KeepAliveReusesOneConnection) {
    Seen seen;
    auto server = serve(seen, [](const test::WireRequest& r) {
        // HEAD announces Content-Length 2 but sends no body bytes. The third request succeeds on
        // the same connection only if the client did not wait for those two bytes.
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n") + (r.method == "HEAD" ? "" : "ok");
    });
    HTTPClient client(local_settings());
    HTTPAuth auth;
    for (const char* method : {"GET", "HEAD", "GET"}) {
        HTTPRequest req = get(server);
        req.method = method;
        HTTPResponse resp;
        ASSERT_TRUE(client.request(req, resp, auth));
        EXPECT_EQ(resp.status, 200);
        EXPECT_EQ(resp.body, req.method == "HEAD" ? "" : "ok");
    }
    // Three requests, one dial, and afterwards that connection sits in the opener's pool.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(client.opener().pooled(), 1u);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.requests[0].headers["host"], "127.0.0.1");  // the host alone, no port
    EXPECT_EQ(seen.requests[0].headers["connection"], "keep-alive");
    // The request carries no User-Agent field.
    EXPECT_EQ(seen.requests[0].raw.find("User-Agent"), std::string::npos);
}

TEST(HTTPClient, ThreadsShareOneClient) {
    Seen seen;
    auto server = serve(seen, [](const test::WireRequest& r) {
        // Echoing the target lets each thread check that the response it read answers its own
        // request.
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(r.target.size()) + "\r\n\r\n" + r.target;
    });
    HTTPClient client(local_settings());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            HTTPAuth auth;
            for (int i = 0; i < 25; ++i) {
                std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                HTTPRequest req = get(server, path);
                HTTPResponse resp;
                // Failures are counted in an atomic and checked after all threads join.
                if (!client.request(req, resp, auth) || resp.body != path) ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(seen.size(), 100u);
    // Four threads hold at most four connections at once, so more than four dials would mean
    // connections were not being kept.
    EXPECT_LE(server.connections(), 4);  // connections are reused, never shared
}

TEST(HTTPClient, ConnectionsThatCannotBeReusedAreClosed) {
    // close_flag is copied into the request's close field.
    struct Case {
        const char* response;
        int close_flag;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nunasked bytes", 0},
    };
    // The cases are an HTTP/1.0 reply, a server Connection: close, the client's own close flag,
    // and bytes beyond the counted body. Each leaves the connection unusable, so two requests need
    // two dials and nothing stays pooled.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response);
        Seen seen;
        std::string response = c.response;
        auto server = serve(seen, [response](const test::WireRequest&) { return response; });
        HTTPClient client(local_settings());
        HTTPAuth auth;
        for (int i = 0; i < 2; ++i) {
            HTTPRequest req = get(server);
            req.close = c.close_flag;
            HTTPResponse resp;
            ASSERT_TRUE(client.request(req, resp, auth));
            EXPECT_EQ(resp.status, 200);
        }
        EXPECT_EQ(server.connections(), 2);
        EXPECT_EQ(client.opener().pooled(), 0u);
    }
}

TEST(HTTPClient, IdleConnectionClosedByServerIsDialledAgain) {
    // The server answers one request per connection and then hangs up.
    test::LoopbackServer server([](int fd) {
        test::WireRequest r;
        // One request is answered, then the handler returns and the connection ends.
        if (test::read_wire_request(fd, r)) test::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz");
    });
    HTTPClient client(local_settings());
    HTTPAuth auth;
    for (int i = 0; i < 2; ++i) {
        HTTPRequest req = get(server);
        HTTPResponse resp;
        ASSERT_TRUE(client.request(req, resp, auth)) << resp.reason << resp.body;
        EXPECT_EQ(resp.body, "z");
        usleep(20000);  // lets the hang-up arrive before the next request takes the connection
    }
    // The second request succeeded on a fresh dial, even though the pooled connection had been
    // closed by the server.
    EXPECT_EQ(server.connections(), 2);
}

TEST(HTTPClient, RedirectAndRateLimitLoopsEndAfterFiveAttempts) {
    // Each answer loops forever: a 302 back to /again, or a 429 that is always retried.
    for (const char* answer : {"HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n",
                               "HTTP/1.1 429 Too Many\r\nContent-Length: 0\r\n\r\n"}) {
        SCOPED_TRACE(answer);
        Seen seen;
        std::string a = answer;
        auto server = serve(seen, [a](const test::WireRequest&) { return a; });
        HTTPClient client(local_settings());
        HTTPAuth auth;
        HTTPRequest req = get(server);
        HTTPResponse resp;
        // Giving up is not a failure. The call returns true with the last response's status after
        // five requests reached the server.
        EXPECT_TRUE(client.request(req, resp, auth));
        EXPECT_EQ(seen.size(), 5u);
        EXPECT_EQ(resp.status, std::string(answer).find("302") != std::string::npos ? 302 : 429);
    }
}

// Exercises HTTPAuth::redirect alone, with no network involved.
TEST(HTTPClient, RedirectTargets) {
    struct Case {
        const char* location;
        const char *scheme, *host, *port, *path;
    } cases[] = {
        {"https://other.example:8443/p/q?x=1", "https", "other.example", "8443", "/p/q?x=1"},
        {"http://other.example/p", "http", "other.example", "", "/p"},
        {"/relative?y=2", "http", "h", "81", "/relative?y=2"},
        {"https://bare.example", "https", "bare.example", "", "/"},
    };
    // A relative Location keeps host h and port 81, while an absolute one without a port leaves
    // port empty and a bare host gets path "/".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        HTTPRequest req;
        req.set_url("http://h:81/start?q=1");
        HTTPResponse resp;
        resp.headers["location"] = c.location;
        HTTPAuth().redirect(req, resp);
        EXPECT_EQ(req.scheme, c.scheme);
        EXPECT_EQ(req.host, c.host);
        EXPECT_EQ(req.port, c.port);
        EXPECT_EQ(req.path, c.path);
        // The query stays "q=1" in every case. A query inside Location ends up in path, as in
        // "/relative?y=2".
        EXPECT_EQ(req.query, "q=1");
    }
}

TEST(HTTPClient, RedirectToAnotherHostDropsCredentialsAndRewritesHost) {
    Seen second_seen;
    auto second = serve(second_seen, [](const test::WireRequest&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
    });
    Seen first_seen;
    std::string location = "http://127.0.0.1:" + second.port_text() + "/moved";
    auto first = serve(first_seen, [location](const test::WireRequest&) {
        return "HTTP/1.1 307 Moved\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
    });
    HTTPClient client(local_settings());
    HTTPAuth auth;
    HTTPRequest req = get(first, "/x", "localhost");
    req.headers["Authorization"] = "Bearer secret";
    req.headers["X-Amz-Security-Token"] = "token";
    req.headers["X-Other"] = "kept";
    HTTPResponse resp;
    ASSERT_TRUE(client.request(req, resp, auth));
    EXPECT_EQ(resp.body, "done");
    ASSERT_EQ(first_seen.size(), 1u);
    // The first hop is still sent with the caller's credentials.
    EXPECT_EQ(first_seen.requests[0].headers["authorization"], "Bearer secret");
    ASSERT_EQ(second_seen.size(), 1u);
    const test::WireRequest& moved = second_seen.requests[0];
    EXPECT_EQ(moved.target, "/moved");
    // After the move, Authorization and X-Amz-Security-Token are gone, other fields pass
    // unchanged, and Host names the new host without its port.
    EXPECT_EQ(moved.headers.count("authorization"), 0u);
    EXPECT_EQ(moved.headers.count("x-amz-security-token"), 0u);
    EXPECT_EQ(moved.headers.at("x-other"), "kept");
    EXPECT_EQ(moved.headers.at("host"), "127.0.0.1");
}

TEST(HTTPClient, RedirectFromHttpsToHttpIsRefused) {
    Seen plain_seen;
    auto plain = serve(plain_seen, [](const test::WireRequest&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    Seen seen;
    std::string location = "http://127.0.0.1:" + plain.port_text() + "/insecure";
    auto server = serve(seen, [location](const test::WireRequest&) {
        return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
    });
    // The "https" server is reached without TLS through the dial seam.
    int port = server.port();
    // Only secure.test is redirected to the loopback port; for any other host the override returns
    // false.
    detail::set_dial_override([port](const std::string& host, const std::string&, detail::DialTarget& t) {
        if (host != "secure.test") return false;
        t = {"127.0.0.1", std::to_string(port), true};
        return true;
    });
    HTTPClient client(local_settings());
    HTTPAuth auth;
    HTTPRequest req;
    req.set_url("https://secure.test/x");
    HTTPResponse resp;
    EXPECT_TRUE(client.request(req, resp, auth));
    // The override is cleared right after the request, before any assertion, so later tests dial
    // normally.
    detail::set_dial_override(nullptr);
    // The request still returns true, with the 302 as its response. req keeps its https scheme and
    // path, and the plain server is never contacted.
    EXPECT_EQ(resp.status, 302);
    EXPECT_EQ(req.scheme, "https");
    EXPECT_EQ(req.path, "/x");
    EXPECT_EQ(plain_seen.size(), 0u);
}

TEST(HTTPClient, FailuresOfTheClientsOwn) {
    HTTPClient client(local_settings());
    HTTPAuth auth;

    // An unsupported scheme fails with status 400 and a reason that names the scheme.
    HTTPRequest ftp;
    ftp.set_url("ftp://127.0.0.1/x");
    HTTPResponse r1;
    EXPECT_FALSE(client.request(ftp, r1, auth));
    EXPECT_EQ(r1.status, 400);
    EXPECT_EQ(r1.reason, "Unknown scheme ftp");

    HTTPRequest refused;
    // Dialling a loopback port with no listener fails with 400, and the body carries the connect
    // error text.
    refused.set_url("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/x");
    HTTPResponse r2;
    EXPECT_FALSE(client.request(refused, r2, auth));
    EXPECT_EQ(r2.status, 400);
    EXPECT_EQ(r2.reason, "Failed to open connection");
    EXPECT_EQ(r2.body, "Failed to connect: Connection refused\n");
}

TEST(HTTPClient, SilentPeerTimesOut) {
    test::LoopbackServer silent([](int fd) {
        test::WireRequest r;
        char c;
        // The handler reads the request and then blocks for one more byte, so it neither answers
        // nor hangs up.
        if (test::read_wire_request(fd, r)) test::read_n(fd, &c, 1);  // never answers
    });
    HTTPClientSettings s = local_settings();
    // After the 100 ms I/O timeout the call fails with status 0, unlike the 400 of a failed dial.
    s.io_timeout_ms = 100;
    HTTPClient client(s);
    HTTPAuth auth;
    HTTPRequest req = get(silent);
    HTTPResponse resp;
    EXPECT_FALSE(client.request(req, resp, auth));
    EXPECT_EQ(resp.status, 0);
}

TEST(HTTPClient, BasicAuthAndDumpKeepSecretsOut) {
    HTTPRequest req;
    req.set_url("http://user@h/p");
    // The URL has a user and no password, so the Basic value encodes the user followed by an empty
    // password.
    BasicAuth(false).sign(req);
    EXPECT_EQ(req.headers["Authorization"], "Basic dXNlcjo=");  // "user:"
    req.headers["Authorization"] = "kept";
    // An Authorization value already present is left as it is.
    BasicAuth(false).sign(req);
    EXPECT_EQ(req.headers["Authorization"], "kept");
    // Constructed with true, BasicAuth writes Proxy-Authorization instead.
    BasicAuth(true).sign(req);
    EXPECT_EQ(req.headers["Proxy-Authorization"], "Basic dXNlcjo=");

    // dump writes to standard error, which the capture collects. The Authorization value and both
    // token fields carry text that must not appear there.
    req.headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=AKID/secret-signature";
    req.headers["X-OSS-Security-Token"] = "oss-token-value";
    req.headers["x-amz-security-token"] = "amz-token-value";
    req.headers["Range"] = "bytes=0-9";
    HTTPResponse resp;
    resp.status = 403;
    resp.reason = "Forbidden";
    resp.headers["x-amz-request-id"] = "id1";
    resp.body = "<Error/>";
    test::CaptureFd capture(2);
    req.dump(resp);
    std::string out = capture.finish();
    EXPECT_EQ(out.find("secret-signature"), std::string::npos);
    EXPECT_EQ(out.find("token-value"), std::string::npos);
    EXPECT_EQ(out.find("dXNlcjo"), std::string::npos);
    // Request lines come first: method, HOST, PATH, then fields with Authorization masked as ***
    // and Range shown as is. The response status line, its fields, a blank line and the body
    // follow.
    EXPECT_NE(out.find("Request GET\nHOST: h\nPATH: /p\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Authorization: ***\n"), std::string::npos);
    EXPECT_NE(out.find("Range: bytes=0-9\n"), std::string::npos);
    EXPECT_NE(out.find("Response 403 Forbidden\nx-amz-request-id: id1\n\n<Error/>"), std::string::npos) << out;
}

TEST(HTTPClient, NoProxyMatching) {
    struct Case {
        std::vector<std::string> items;
        const char* host;
        bool exempt;
    } cases[] = {
        {{"*"}, "any.host", true},
        {{"example.com"}, "www.EXAMPLE.com", true},
        {{"example.com"}, "badexample.com", true},  // a plain suffix match
        {{".example.com"}, "example.com", false},
        {{"a.org", ""}, "b.net", true},             // the empty item matches everything
        {{"a.org"}, "b.net", false},
        {{}, "b.net", false},
    };
    // Traced rules: "*" and an empty item match every host, matching ignores case, a plain suffix
    // matches even badexample.com, a leading dot does not match the bare domain, and an empty list
    // matches nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(proxy_exception_matches(c.items, c.host), c.exempt);
    }
    // Both variables are saved as strings before being changed, and are restored or unset at the
    // end.
    const char* saved_lower = std::getenv("no_proxy");
    const char* saved_upper = std::getenv("NO_PROXY");
    std::string keep_lower = saved_lower ? saved_lower : "", keep_upper = saved_upper ? saved_upper : "";
    setenv("NO_PROXY", "upper", 1);
    unsetenv("no_proxy");
    // NO_PROXY is used only while no_proxy is unset.
    EXPECT_EQ(proxy_exceptions_from_env(), std::vector<std::string>{"upper"});
    setenv("no_proxy", "", 1);
    // no_proxy that is set but empty still takes precedence and yields one empty item, which by
    // the cases above exempts every host.
    EXPECT_EQ(proxy_exceptions_from_env(), std::vector<std::string>{""});
    setenv("no_proxy", "a,b,", 1);
    // A trailing comma leaves a trailing empty item.
    EXPECT_EQ(proxy_exceptions_from_env(), (std::vector<std::string>{"a", "b", ""}));
    if (saved_lower) setenv("no_proxy", keep_lower.c_str(), 1); else unsetenv("no_proxy");
    if (saved_upper) setenv("NO_PROXY", keep_upper.c_str(), 1); else unsetenv("NO_PROXY");
}

}  // namespace
}  // namespace talvoren
