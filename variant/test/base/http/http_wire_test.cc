// The HTTP/1.1 response format as the client reads it, over a socket pair.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/http/http_client.h"
#include "base/http/http_connection.h"
#include "base/http/http_wire.h"
#include "support/loopback_server.h"

namespace talvoren {
namespace {

// A connection whose peer has sent `bytes` and closed.
std::unique_ptr<Connection> connection_with(const std::string& bytes) {
    // The peer writes everything before any read and then closes, so the reader sees the bytes and
    // then end of stream. Each response must therefore fit in the socket buffer.
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_TRUE(test::write_all(sv[1], bytes));
    ::close(sv[1]);
    return std::make_unique<Connection>(sv[0]);
}

// Reads a whole response: status line, header block, body.
bool read_response(const std::string& bytes, HTTPResponse& r) {
    auto conn = connection_with(bytes);
    // Later parts are skipped once an earlier one fails, and the body has no size limit here.
    return read_status_line(*conn, r) && read_header_block(*conn, r) &&
           read_body(*conn, r, std::numeric_limits<size_t>::max());
}

// version holds major*10+minor: 1.1 gives 11 and 0.9 gives 9. Other protocol names, a one-digit
// version or a missing reason blank fail.
TEST(HTTPWire, StatusLines) {
    struct Case {
        const char* line;
        bool ok;
        int version, status;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", true, 11, 200, "OK"},
        {"HTTP/1.0 404 Not Found\r\n", true, 10, 404, "Not Found"},
        {"HTTP/0.9 204 \r\n", true, 9, 204, ""},  // empty reason after the trailing blank
        {"HTTP/2 200 OK\r\n", false, 0, 0, ""},
        {"HTTP/1.1 200\r\n", false, 0, 0, ""},    // no second blank: no reason phrase
        {"HTTPS/1.1 200 OK\r\n", false, 0, 0, ""},
        {"", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        HTTPResponse r;
        auto conn = connection_with(c.line);
        ASSERT_EQ(read_status_line(*conn, r), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.version, c.version);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.reason, c.reason);
    }
}

TEST(HTTPWire, HeaderBlocks) {
    HTTPResponse r;
    ASSERT_TRUE(read_response(
        "HTTP/1.1 200 OK\r\nX-A: 1\r\n  folded\r\nx-a:\t2\r\nContent-Length: 0\r\nEmpty:\r\n\r\n", r));
    // Names are lowercased. The continuation line is appended with its leading blanks, so "1"
    // becomes "1  folded". A repeated field is joined with a comma, and the tab before "2" is
    // dropped.
    EXPECT_EQ(r.headers["x-a"], "1  folded,2");
    EXPECT_EQ(r.headers["empty"], "");
    EXPECT_EQ(r.headers.count("X-A"), 0u);

    // A line with no colon fails, and so does a continuation line before any field.
    for (const char* bad : {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", "HTTP/1.1 200 OK\r\n\tstarts folded\r\n\r\n"}) {
        SCOPED_TRACE(bad);
        HTTPResponse b;
        EXPECT_FALSE(read_response(bad, b));
    }

    // A header line longer than a line read is taken as two lines.
    HTTPResponse longline;
    // A 1500-byte field line fails the whole read.
    std::string value(1500 - 3, 'v');
    ASSERT_FALSE(read_response("HTTP/1.1 200 OK\r\nX: " + value + "\r\n\r\n", longline));
    HTTPResponse split;
    // "X: " plus 1019 bytes is 1022 bytes with no line end before "Y: b". Those 1022 bytes become
    // field x of 1019 bytes, and the rest is read as a separate line y.
    std::string head = "X: " + std::string(1022 - 3, 'a');
    ASSERT_TRUE(read_response("HTTP/1.1 200 OK\r\n" + head + "Y: b\r\n\r\n", split));
    EXPECT_EQ(split.headers["x"].size(), 1019u);
    EXPECT_EQ(split.headers["y"], "b");
}

TEST(HTTPWire, Bodies) {
    struct Case {
        std::string response;
        bool ok;
        std::string body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", true, "hello"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, ""},
        {"HTTP/1.1 200 OK\r\n\r\nunframed", true, ""},  // neither field: no body
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", false, "short"},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n5;ext=1\r\nefghi\r\n0\r\n\r\n", true,
         "abcdefghi"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n", false, "abcd"},
        // Both fields: the counted bytes, then the chunks.
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nxyz2\r\nab\r\n0\r\n\r\n", true,
         "xyzab"},
        // Only exactly "chunked" is the chunked coding.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", true, ""},
    };
    // Traced cases: bytes beyond Content-Length are ignored, and a reply with neither field has an
    // empty body. A short body fails but keeps what arrived, and a negative length fails. Chunk
    // extensions after ';' are skipped, and a missing last chunk fails. "Chunked" with a capital
    // letter is read as no body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response);
        HTTPResponse r;
        EXPECT_EQ(read_response(c.response, r), c.ok);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST(HTTPWire, BodyLimit) {
    struct Case {
        std::string response;
        size_t limit;
        bool ok;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 5, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhello!", 5, false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", 5, false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 5, true},
    };
    // With a limit of 5, a 5-byte body passes and a 6-byte one fails. Chunks are counted together,
    // so 3+3 fails and 3+2 passes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response);
        HTTPResponse r;
        auto conn = connection_with(c.response);
        ASSERT_TRUE(read_status_line(*conn, r) && read_header_block(*conn, r));
        EXPECT_EQ(read_body(*conn, r, c.limit), c.ok);
    }
}

TEST(HTTPWire, RequestFormat) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Connection conn(sv[0]);
    HTTPRequest req;
    req.method = "PUT";
    req.path = "/a b";
    req.query = "x=1";
    req.headers["Zeta"] = "z";
    req.headers["Alpha"] = "a";
    req.headers["Content-Length"] = "4";
    req.body = "data";
    ASSERT_TRUE(write_request(conn, req));
    char buf[256];
    // The request is small, so one recv is taken to return all of it.
    ssize_t n = ::recv(sv[1], buf, sizeof buf, 0);
    ::close(sv[1]);
    // Fields in byte order of their names, path unescaped, nothing added.
    EXPECT_EQ(std::string(buf, n), "PUT /a b?x=1 HTTP/1.1\r\nAlpha: a\r\nContent-Length: 4\r\nZeta: z\r\n\r\ndata");
}

}  // namespace
}  // namespace talvoren
