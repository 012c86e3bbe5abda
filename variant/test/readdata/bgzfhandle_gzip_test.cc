/*
 * Tests GzipHandle as a plain gzip layer over an IOHandle. Reading must accept concatenated gzip
 * members, BGZF files and empty files as one stream, and must fail with EIO on trailing garbage,
 * non-gzip text or a cut member. Writing must produce one member that the system gzip can
 * decompress. The file also checks how an invalid level and a full disk are reported. The helpers
 * compress with /bin/gzip and drain a handle until read returns 0 or a negative value, so each
 * case is judged by both the data and the last read result.
 */
#include "readdata/bgzfhandle_gzip.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "readdata/bgzf_test_util.h"
#include "readdata/bgzfhandle.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using test::bgzf_text;

std::string gzip_file(const test::TempDir& dir, const std::string& name, const std::string& data) {
    test::write_file(dir.file(name), data);
    // "-n" leaves the name and time out of the gzip header, so the output depends only on the
    // data. gzip replaces the input with name.gz, which is why the compressed bytes are read from
    // that path.
    auto r = test::run_command({"/bin/gzip", "-f", "-n", dir.file(name)});
    EXPECT_EQ(r.status, 0) << r.err;
    return test::read_file(dir.file(name + ".gz"));
}

// Reads a file through GzipHandle: the data and the final read result.
std::pair<std::string, ssize_t> gunzip(const std::string& path) {
    GzipHandle h(IOHandle::create(path.c_str(), "r"), -1);
    std::string s;
    char buf[5000];
    ssize_t n;
    while ((n = h.read(buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    if (n < 0) {
        // Every read failure expected in these tests reports EIO, whatever the kind of damage.
        EXPECT_EQ(h.error(), EIO);
    }
    return {s, n};
}

TEST(GzipHandle, ReadsMembersBgzfAndRejectsDamage) {
    test::TempDir dir;
    std::string one = bgzf_text(40000, 1), two = bgzf_text(30000, 2);
    std::string gz1 = gzip_file(dir, "one", one), gz2 = gzip_file(dir, "two", two);
    test::write_bgzf(dir.file("b.gz"), one);
    // Failing cases check only that the last read returned -1; data read before the failure is not
    // compared.
    struct Case {
        const char* what;
        std::string file;
        std::string data;  // expected data when the read succeeds
        bool ok;
    } cases[] = {
        {"two members", gz1 + gz2, one + two, true},
        {"bgzf", test::read_file(dir.file("b.gz")), one, true},
        {"empty file", "", "", true},
        {"trailing garbage", gz1 + "not gzip at all", "", false},
        {"plain text", "just some text\n", "", false},
        {"cut inside the member", gz1.substr(0, gz1.size() / 2), "", false},
        {"cut before the trailer", gz1.substr(0, gz1.size() - 4), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(dir.file("in.gz"), c.file);
        auto [data, last] = gunzip(dir.file("in.gz"));
        if (c.ok) {
            // A clean end is a final read of 0, not a short positive count; the empty file also
            // ends this way with no data.
            EXPECT_EQ(last, 0);
            EXPECT_TRUE(data == c.data);
        } else {
            EXPECT_EQ(last, -1);
        }
    }
}

TEST(GzipHandle, WritesOneMemberThatGzipReads) {
    test::TempDir dir;
    std::string data = bgzf_text(20000, 3);
    // The second constructor argument is the compression level, 6 here; the read tests pass -1.
    std::unique_ptr<IOHandle> w(new GzipHandle(IOHandle::create(dir.file("w.gz").c_str(), "w"), 6));
    ASSERT_EQ(w->write(data.data(), data.size()), ssize_t(data.size()));
    // A write handle refuses seek with -1 and EINVAL, and dup with nullptr, after a full-length
    // write.
    EXPECT_EQ(w->seek(0, SEEK_CUR), -1);
    EXPECT_EQ(w->error(), EINVAL);
    EXPECT_EQ(w->dup(), nullptr);
    w.reset();  // finished by the destructor, no explicit flush or close
    // "-dc" decompresses to stdout, so r.out must equal the data exactly, showing the destructor
    // finished the member.
    auto r = test::run_command({"/bin/gzip", "-dc", dir.file("w.gz")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == data);
}

TEST(GzipHandle, InvalidLevelAndFullDisk) {
    // A level of 12 is out of range; the handle reports ENOMEM through error() straight after
    // construction, before any write.
    GzipHandle bad(IOHandle::create("/dev/null", "w"), 12);
    EXPECT_EQ(bad.error(), ENOMEM);
    // Writes to /dev/full fail with ENOSPC. 100000 bytes may sit in a buffer, so the failure can
    // show up in write or only in close; the test accepts either, but close must fail in every
    // case.
    GzipHandle full(IOHandle::create("/dev/full", "w"), -1);
    std::string data = bgzf_text(100000, 4);
    ssize_t w = full.write(data.data(), data.size());
    int c = full.close();
    EXPECT_TRUE(w < 0 || c < 0);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(full.error(), ENOSPC);
}

}  // namespace
}  // namespace talvoren
