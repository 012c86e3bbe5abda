// Web and object-store files through the URL factory, against a local object
// server. Object stores are reached through the opener's dial seam.

#include "readdata/s3file/http_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "base/http/http_opener.h"
#include "readdata/iohandle.h"
#include "support/loopback_server.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using Handle = std::unique_ptr<IOHandle>;

// kHonour answers with an exact 206. kIgnore sends the whole object with a 200. kWrongStart sends
// a 206 whose Content-Range starts one byte after the byte asked for. kWrong200 sends a 200 of the
// asked length, but filled from the start of the object.
enum class RangeMode { kHonour, kIgnore, kWrongStart, kWrong200 };

// Serves one object with HEAD and ranged GET; records what it was asked.
struct ObjectServer {
    explicit ObjectServer(std::string bytes) : data(std::move(bytes)) {}

    std::string data;
    RangeMode mode = RangeMode::kHonour;
    // head_status and head_length shape the HEAD reply for OpenFailures; GET replies ignore them.
    int head_status = 200;
    bool head_length = true;
    // Guards ranges and requests: the server thread appends while the test thread reads them
    // through heads and get_ranges.
    std::mutex mutex;
    std::vector<std::string> ranges;  // Range field of every GET
    // Every request, in arrival order, for tests that inspect methods, targets and headers.
    std::vector<test::WireRequest> requests;

    int heads() {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& r : requests) n += r.method == "HEAD";
        return n;
    }
    std::vector<std::string> get_ranges() {
        std::lock_guard<std::mutex> lock(mutex);
        return ranges;
    }

    // The request is logged under the lock before the reply is built, so a test that reads the log
    // after its call returns sees it.
    std::string reply(const test::WireRequest& r) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(r);
            if (r.method == "GET") ranges.push_back(r.headers.count("range") ? r.headers.at("range") : "");
        }
        if (r.method == "HEAD") {
            std::string head = "HTTP/1.1 " + std::to_string(head_status) + " X\r\n";
            // Always present, so a handle's mtime can be checked against it.
            head += "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
            if (head_length) head += "Content-Length: " + std::to_string(data.size()) + "\r\n";
            return head + "\r\n";
        }
        long long first = 0, last = -1;
        auto range = r.headers.find("range");
        // A GET without Range, with kIgnore, or with an open-ended "bytes=N-" (sscanf matches only
        // one number) gets the whole object.
        if (range == r.headers.end() || mode == RangeMode::kIgnore ||
            std::sscanf(range->second.c_str(), "bytes=%lld-%lld", &first, &last) != 2)
            return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) + "\r\n\r\n" + data;
        // The end is clamped to the object. For example, a request for 3000000 to 3999999 on a
        // 2500000-byte object becomes 3000000 to 2499999 and returns no bytes, while the body
        // holds at most size minus first bytes.
        if (last >= static_cast<long long>(data.size())) last = data.size() - 1;
        std::string body = data.substr(first, last - first + 1);
        if (mode == RangeMode::kWrong200)
            return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                   data.substr(0, body.size());
        long long named = mode == RangeMode::kWrongStart ? first + 1 : first;
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(named) + "-" +
               std::to_string(last) + "/" + std::to_string(data.size()) +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // Handles one connection at a time, answering requests on it until the client stops or a write
    // fails.
    test::LoopbackServer server{[this](int fd) {
        test::WireRequest r;
        while (test::read_wire_request(fd, r))
            if (!test::write_all(fd, reply(r))) return;
    }};

    // A plain http URL on the fake's port; the path matters only where the reader looks at the
    // file name.
    std::string url(const char* path = "/obj") const { return "http://127.0.0.1:" + server.port_text() + path; }
};

// The fixed seed gives the same bytes on every run. Each draw is cut down to its low byte.
std::string random_bytes(size_t n) {
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

std::string read_all(IOHandle* h, size_t piece) {
    std::string s;
    std::vector<char> buf(piece);
    ssize_t n;
    while ((n = h->read(buf.data(), piece)) > 0) s.append(buf.data(), n);
    // The loop ends on the first result that is not positive, and the whole read must end at 0
    // (end of object) and not -1.
    EXPECT_EQ(n, 0);
    return s;
}

class HTTPFileTest : public testing::Test {
protected:
    void SetUp() override {
        // With no proxy variables, requests go straight to the fake server.
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
    }
};

TEST_F(HTTPFileTest, ReadsAnObjectInBufferSizedRanges) {
    ObjectServer obj(random_bytes(2500000));
    Handle h(IOHandle::create(obj.url().c_str(), "r"));
    ASSERT_TRUE(h) << std::strerror(errno);
    EXPECT_EQ(h->size(), 2500000);
    EXPECT_EQ(h->mtime(), 784111777);
    EXPECT_EQ(IOHandle::fileSize(obj.url().c_str()), 2500000);
    EXPECT_EQ(read_all(h.get(), 100000), obj.data);
    // The handle fetches windows of 1048576 bytes, so 2500000 bytes take three GETs. The client
    // clips the last window to the size it learned from HEAD: 2097152 + 1048576 - 1 exceeds
    // 2499999.
    EXPECT_EQ(obj.get_ranges(), (std::vector<std::string>{"bytes=0-1048575", "bytes=1048576-2097151",
                                                          "bytes=2097152-2499999"}));
    char c;
    EXPECT_EQ(h->read(&c, 1), 0);
    // A read at the end of the object returns 0 without sending another GET.
    EXPECT_EQ(obj.get_ranges().size(), 3u);
    EXPECT_EQ(h->close(), 0);
}

TEST_F(HTTPFileTest, SeeksAndDuplicates) {
    ObjectServer obj(random_bytes(3000000));
    Handle h(IOHandle::create(obj.url().c_str(), "r"));
    ASSERT_TRUE(h);
    char buf[16];
    // Seeking exactly to the size is allowed and reads give 0. One byte further fails with EINVAL.
    EXPECT_EQ(h->seek(3000000, SEEK_SET), 3000000);
    EXPECT_EQ(h->read(buf, 1), 0);
    EXPECT_EQ(h->seek(3000001, SEEK_SET), -1);
    EXPECT_EQ(h->error(), EINVAL);
    EXPECT_EQ(h->seek(-1, SEEK_END), 2999999);
    ASSERT_EQ(h->read(buf, 1), 1);
    EXPECT_EQ(buf[0], obj.data[2999999]);
    // A window starting at the last byte is clipped to a single byte.
    EXPECT_EQ(obj.get_ranges().back(), "bytes=2999999-2999999");

    ASSERT_EQ(h->seek(100, SEEK_SET), 100);
    ASSERT_EQ(h->read(buf, 16), 16);
    size_t gets = obj.get_ranges().size();
    // 100 + 16 = 116, and 116 - 10 = 106 still lies inside the buffered window, so no GET is sent.
    ASSERT_EQ(h->seek(-10, SEEK_CUR), 106);  // still buffered: no request
    ASSERT_EQ(h->read(buf, 16), 16);
    EXPECT_EQ(std::string(buf, 16), obj.data.substr(106, 16));
    EXPECT_EQ(h->seek(0, SEEK_CUR), 122);
    EXPECT_EQ(obj.get_ranges().size(), gets);
    ASSERT_EQ(h->seek(2000000, SEEK_SET), 2000000);
    ASSERT_EQ(h->read(buf, 16), 16);
    EXPECT_EQ(std::string(buf, 16), obj.data.substr(2000000, 16));
    // 2000000 + 1048576 - 1 is past the end, so this window too is clipped to the object size.
    EXPECT_EQ(obj.get_ranges().back(), "bytes=2000000-2999999");

    int heads = obj.heads();
    Handle d(h->dup());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), 3000000);
    EXPECT_EQ(d->seek(0, SEEK_CUR), 0);
    EXPECT_EQ(read_all(d.get(), 1 << 16), obj.data);
    EXPECT_EQ(obj.heads(), heads);  // a duplicate sends no HEAD
    // The duplicate keeps its own position starting at 0; the original's position is unchanged.
    EXPECT_EQ(h->seek(0, SEEK_CUR), 2000016);
}

TEST_F(HTTPFileTest, BufferSizeRequests) {
    ObjectServer obj(random_bytes(2500000));
    Handle small(IOHandle::create(obj.url().c_str(), "r"));
    ASSERT_TRUE(small);
    // Asking for 4096 bytes still leaves the first GET covering a 1048576-byte window.
    EXPECT_EQ(small->set_buffer_size(4096), 0);
    ASSERT_EQ(small->read(std::vector<char>(10).data(), 10), 10);
    EXPECT_EQ(obj.get_ranges().back(), "bytes=0-1048575");
    Handle large(IOHandle::create(obj.url().c_str(), "r"));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->set_buffer_size(8 << 20), 0);
    EXPECT_EQ(read_all(large.get(), 1 << 20), obj.data);
    // An 8 MiB buffer covers the whole 2500000-byte object in a single clipped GET.
    EXPECT_EQ(obj.get_ranges().back(), "bytes=0-2499999");
}

// HEAD statuses map to errno: 403 to EACCES, 404 to ENOENT, and 204 or a missing Content-Length to
// EIO. Write mode fails with EROFS before any request is sent.
TEST_F(HTTPFileTest, OpenFailures) {
    struct Case {
        const char* name;
        int head_status;
        bool head_length;
        const char* mode;
        int err;
        bool sends_request;
    } cases[] = {
        {"forbidden", 403, true, "r", EACCES, true},
        {"not found", 404, true, "r", ENOENT, true},
        {"no content", 204, true, "r", EIO, true},
        {"no length", 200, false, "r", EIO, true},
        {"write mode", 200, true, "w", EROFS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectServer obj("data");
        obj.head_status = c.head_status;
        obj.head_length = c.head_length;
        // stderr is captured so the dump can be searched and does not mix into the test output.
        test::CaptureFd capture(2);  // the failed exchange is dumped
        errno = 0;
        Handle h(IOHandle::create(obj.url().c_str(), c.mode));
        std::string dumped = capture.finish();
        EXPECT_FALSE(h);
        EXPECT_EQ(errno, c.err);
        // Non-200 answers are tried three times, and a 200 without a length once. For example, 403
        // gives 3 - 0 = 3 HEADs, and "no length" gives 3 - 2 = 1.
        EXPECT_EQ(obj.heads(), c.sends_request ? 3 - 2 * (c.head_status == 200) : 0);
        if (c.sends_request) {
            EXPECT_NE(dumped.find("Request HEAD\n"), std::string::npos) << dumped;
        }
    }
}

// A server that ignores Range is acceptable only when the read starts at 0 and the whole object
// fits in the first window. Any other wrong answer makes read return -1 with error EIO, and close
// then returns -1 as well.
TEST_F(HTTPFileTest, ServersThatMisanswerRanges) {
    struct Case {
        const char* name;
        RangeMode mode;
        size_t size;
        size_t seek;
        bool ok;
    } cases[] = {
        {"ignored Range, object within the buffer", RangeMode::kIgnore, 1000, 0, true},
        {"ignored Range, object larger than the buffer", RangeMode::kIgnore, 1500000, 0, false},
        {"ignored Range at an offset", RangeMode::kIgnore, 1000, 10, false},
        {"200 of the asked length at an offset", RangeMode::kWrong200, 1000, 10, false},
        {"206 naming another start", RangeMode::kWrongStart, 1000, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectServer obj(random_bytes(c.size));
        obj.mode = c.mode;
        Handle h(IOHandle::create(obj.url().c_str(), "r"));
        ASSERT_TRUE(h);
        // The seek itself sends nothing; the misanswer shows up on the read.
        ASSERT_EQ(h->seek(static_cast<off_t>(c.seek), SEEK_SET), static_cast<off_t>(c.seek));
        std::vector<char> buf(c.size);
        test::CaptureFd capture(2);
        ssize_t n = h->read(buf.data(), buf.size());
        capture.finish();
        if (c.ok) {
            ASSERT_EQ(n, static_cast<ssize_t>(c.size - c.seek));
            EXPECT_EQ(std::string(buf.data(), n), obj.data.substr(c.seek));
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(h->error(), EIO);
            EXPECT_EQ(h->close(), -1);
        }
    }
}

TEST_F(HTTPFileTest, CompressedInputReadsLikeTheLocalFile) {
    test::TempDir dir;
    std::string text;
    std::mt19937 rng(11);
    while (text.size() < 3000000) text += "chr1\t" + std::to_string(rng() % 100000000) + "\tACGT\n";
    test::write_file(dir.file("x.txt"), text);
    // Needs bgzip on the PATH. The file is built from about 3000000 bytes of text lines, enough
    // for many compressed blocks.
    auto made = test::run_command({"/bin/sh", "-c", "bgzip -c " + dir.file("x.txt") + " > " + dir.file("x.txt.gz")});
    ASSERT_EQ(made.status, 0) << made.err;
    ObjectServer obj(test::read_file(dir.file("x.txt.gz")));
    // createAutoBGZF is given the same compressed bytes, once locally and once over HTTP, and both
    // must decompress to the same data.
    Handle local(IOHandle::createAutoBGZF(dir.file("x.txt.gz").c_str(), "r"));
    Handle remote(IOHandle::createAutoBGZF(obj.url("/data/x.txt.gz").c_str(), "r"));
    ASSERT_TRUE(local && remote);
    std::vector<char> a(1 << 20), b(1 << 20);
    ASSERT_EQ(local->read(a.data(), a.size()), static_cast<ssize_t>(a.size()));
    ASSERT_EQ(remote->read(b.data(), b.size()), static_cast<ssize_t>(b.size()));
    EXPECT_EQ(a, b);
    // Random access by a virtual offset lands on the same bytes.
    off_t voffset = local->seek(0, SEEK_CUR);
    ASSERT_EQ(remote->seek(0, SEEK_CUR), voffset);
    ASSERT_EQ(local->seek(0, SEEK_SET), 0);
    ASSERT_EQ(remote->seek(0, SEEK_SET), 0);
    ASSERT_EQ(remote->seek(voffset, SEEK_SET), voffset);
    // Seeking the remote handle back to that virtual offset continues the text at byte a.size().
    EXPECT_EQ(read_all(remote.get(), 65536), text.substr(a.size()));
    EXPECT_EQ(read_all(local.get(), 65536), text);
}

// The three date forms HTTP accepts must give the same instant; text that fits none of them gives
// -1.
TEST(HTTPDate, Forms) {
    EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parse_http_date("Sunday, 06-Nov-1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_EQ(parse_http_date("yesterday"), -1);
}

// ---- object stores through the seam ----

class ObjectStoreTest : public testing::Test {
protected:
    // Entries are saved as (name, value, was set), so TearDown restores by name. HOME points at an
    // empty directory so no credential file is found.
    void SetUp() override {
        for (const char* v : {"HOME", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_DEFAULT_REGION",
                              "AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE",
                              "ALI_PROFILE", "http_proxy", "HTTP_PROXY"}) {
            const char* value = std::getenv(v);
            saved_.emplace_back(v, value ? value : "", value != nullptr);
            unsetenv(v);
        }
        setenv("HOME", home_.path().c_str(), 1);
    }
    void TearDown() override {
        detail::set_dial_override(nullptr);
        for (const auto& s : saved_) {
            if (std::get<2>(s))
                setenv(std::get<0>(s).c_str(), std::get<1>(s).c_str(), 1);
            else
                unsetenv(std::get<0>(s).c_str());
        }
    }
    // The stores' endpoints go to `obj` without TLS; anything else, the
    // metadata services included, to a port where nothing listens.
    void route_to(ObjectServer& obj) {
        // Metadata look-ups go to a closed port, so they fail at once instead of reaching
        // anything.
        int port = obj.server.port(), closed = test::closed_loopback_port();
        detail::set_dial_override([port, closed](const std::string& host, const std::string&, detail::DialTarget& t) {
            // The length check keeps compare from starting before the beginning of a short host
            // name.
            bool store = host.size() > 14 && (host.compare(host.size() - 14, 14, ".amazonaws.com") == 0 ||
                                              host.compare(host.size() - 13, 13, ".aliyuncs.com") == 0);
            t = {"127.0.0.1", std::to_string(store ? port : closed), true};
            return true;
        });
    }

    test::TempDir home_;
    std::vector<std::tuple<std::string, std::string, bool>> saved_;
};

TEST_F(ObjectStoreTest, S3ObjectsAreSignedAndReadFromTheRegionalEndpoint) {
    ObjectServer obj(random_bytes(5000));
    route_to(obj);
    setenv("AWS_ACCESS_KEY_ID", "ENVKEY", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "ENVSECRET", 1);
    setenv("AWS_DEFAULT_REGION", "us-west-2", 1);

    // Rejected with ENOENT before any request: no key, a port, user info, a query, and an empty
    // bucket.
    for (const char* bad : {"s3://bucket", "s3://bucket:9000/key", "s3://user@bucket/key", "s3://bucket/key?versionId=1",
                            "s3:///key"}) {
        SCOPED_TRACE(bad);
        errno = 0;
        EXPECT_EQ(IOHandle::create(bad, "r"), nullptr);
        EXPECT_EQ(errno, ENOENT);
    }
    errno = 0;
    EXPECT_EQ(IOHandle::create("s3://bucket/key", "w"), nullptr);
    EXPECT_EQ(errno, EROFS);
    // None of the rejected opens reached the server.
    EXPECT_TRUE(obj.get_ranges().empty());

    Handle h(IOHandle::create("s3://bucket/dir/x.bin", "r"));
    ASSERT_TRUE(h) << std::strerror(errno);
    EXPECT_NE(dynamic_cast<S3File*>(h.get()), nullptr);
    // The duplicate reads without a HEAD, so exactly two requests arrive: the HEAD from opening,
    // then one GET covering all 5000 bytes.
    Handle d(h->dup());
    EXPECT_EQ(read_all(d.get(), 1000), obj.data);
    // Held until the end of the test, which blocks the server from appending while requests is
    // read.
    std::lock_guard<std::mutex> lock(obj.mutex);
    ASSERT_EQ(obj.requests.size(), 2u);
    for (const test::WireRequest& r : obj.requests) {
        EXPECT_EQ(r.target, "/dir/x.bin");
        // The bucket goes into the host name of the regional endpoint chosen by
        // AWS_DEFAULT_REGION; the key stays in the path.
        EXPECT_EQ(r.headers.at("host"), "bucket.s3.us-west-2.amazonaws.com");
        EXPECT_EQ(r.headers.at("authorization").rfind("AWS4-HMAC-SHA256 Credential=ENVKEY/", 0), 0u)
            << r.headers.at("authorization");
        // The signature's credential scope names the region and the s3 service.
        EXPECT_NE(r.headers.at("authorization").find("/us-west-2/s3/aws4_request"), std::string::npos);
    }
    EXPECT_EQ(obj.requests[0].method, "HEAD");
    EXPECT_EQ(obj.requests[1].headers.at("range"), "bytes=0-4999");
}

TEST_F(ObjectStoreTest, OSSObjectsAreSignedAndReadFromTheRegionalEndpoint) {
    ObjectServer obj(random_bytes(3000));
    route_to(obj);
    test::run_command({"/bin/mkdir", "-p", home_.path() + "/.aliyun"});
    // Keys and region come from an AK profile in the temporary HOME, because no environment keys
    // are set.
    test::write_file(home_.path() + "/.aliyun/config.json",
                     R"({"current":"p","profiles":[{"name":"p","mode":"AK","access_key_id":"AKID",)"
                     R"("access_key_secret":"SECRET","region_id":"cn-beijing"}]})");
    Handle h(IOHandle::create("oss://bucket/a/b.bin", "r"));
    ASSERT_TRUE(h) << std::strerror(errno);
    EXPECT_EQ(read_all(h.get(), 1000), obj.data);
    std::lock_guard<std::mutex> lock(obj.mutex);
    ASSERT_EQ(obj.requests.size(), 2u);
    for (const test::WireRequest& r : obj.requests) {
        EXPECT_EQ(r.target, "/a/b.bin");
        EXPECT_EQ(r.headers.at("host"), "bucket.oss-cn-beijing.aliyuncs.com");
        EXPECT_EQ(r.headers.at("authorization").compare(0, 9, "OSS AKID:"), 0);
        // Each request carries its own Date header next to the "OSS <key id>:" authorization.
        EXPECT_EQ(r.headers.count("date"), 1u);
    }
}

}  // namespace
}  // namespace talvoren
