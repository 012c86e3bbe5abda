#include "readdata/iohandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "readdata/iohandle_file.h"
#include "readdata/iohandle_memory.h"
#include "readdata/test_archive.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using Handle = std::unique_ptr<IOHandle>;

// The letters are drawn from a seeded generator, so the same n and seed always give the same data.
std::string pattern(size_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char('a' + rng() % 26);
    return s;
}

// Reads in pieces of `piece` bytes until read returns 0. A negative return fails the test and
// prints strerror().
std::string read_all(IOHandle* h, size_t piece = 1000) {
    std::string s;
    std::vector<char> buf(piece);
    ssize_t n;
    while ((n = h->read(buf.data(), piece)) > 0) s.append(buf.data(), n);
    EXPECT_EQ(n, 0) << h->strerror();
    return s;
}

TEST(IOHandleFactory, PicksTheKindByCaseSensitivePrefix) {
    test::TempDir dir;
    test::write_file(dir.file("data.bin"), "mapped bytes");
    struct Case {
        std::string name;
        bool opens;
        int err;  // errno when it does not open
    } cases[] = {
        {"S3://bucket/key", false, ENOENT},  // a local path of that name
        {"mmap://" + dir.file("data.bin"), true, 0},
        {dir.file("data.bin"), true, 0},
        {dir.file("missing"), false, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        Handle h(IOHandle::create(c.name.c_str(), "r"));
        EXPECT_EQ(bool(h), c.opens);
        if (h) {
            EXPECT_EQ(read_all(h.get()), "mapped bytes");
        } else {
            EXPECT_EQ(errno, c.err);
            // A name that does not open also has no size.
            EXPECT_EQ(IOHandle::fileSize(c.name.c_str()), -1);
        }
    }
    Handle mapped(IOHandle::create(("mmap://" + dir.file("data.bin")).c_str(), "r"));
    // The prefix chooses the memory-mapped kind, and the bytes it returns match the plain file.
    EXPECT_NE(dynamic_cast<MemmapIOHandle*>(mapped.get()), nullptr);
}

TEST(IOHandleFactory, FileSizeOfFilesFifosAndMappings) {
    test::TempDir dir;
    test::write_file(dir.file("f"), std::string(12345, 'x'));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(IOHandle::fileSize(dir.file("f").c_str()), 12345);
    EXPECT_EQ(IOHandle::fileSize(("mmap://" + dir.file("f")).c_str()), 12345);
    EXPECT_EQ(IOHandle::fileSize(dir.file("fifo").c_str()), -1);  // must not block
    EXPECT_EQ(IOHandle::fileSize(dir.file("none").c_str()), -1);
}

// mode2level reads the digits that follow the first digit, stopping at a non-digit: "wb12" gives
// 12 and "w3x7" gives 3. A 'u' forces 0, even after a digit. With no digit the result is -1. The
// ".gz" check is case-sensitive and looks only at the end of the whole path, so "dir.gz/x" and
// "x.gz.tbi" are false.
TEST(IOHandleFactory, ModeLevelAndGzSuffixRules) {
    struct Level {
        const char* mode;
        int level;
    } levels[] = {{"w", -1}, {"w1", 1}, {"wu", 0}, {"w9u", 0}, {"r", -1}, {"wb12", 12}, {"w3x7", 3}};
    for (const Level& l : levels) EXPECT_EQ(mode2level(l.mode), l.level) << l.mode;
    struct Suffix {
        const char* name;
        bool gz;
    } names[] = {{"x.vcf.gz", true}, {"a/b/x.gz", true}, {".gz", true},     {"x.GZ", false},
                 {"x.gzip", false},  {"dir.gz/x", false}, {"x.gz.tbi", false}, {"gz", false}};
    for (const Suffix& s : names) EXPECT_EQ(has_gz_suffix(s.name), s.gz) << s.name;
}

// The return value is the character count, 5000 + 1 + 2 = 5003. Text much longer than a small
// buffer is still written in full.
TEST(IOHandle, PrintfWritesLongTextsWhole) {
    MallocIOHandle out;
    std::string big(5000, 'q');
    EXPECT_EQ(out.printf("%s|%d", big.c_str(), 42), 5003);
    EXPECT_EQ(out.printf("%s", "short"), 5);
    EXPECT_EQ(std::string(out.data(), out.length()), big + "|42short");
}

// getline follows POSIX: line and cap start as null and 0, the buffer grows to hold the
// 10000-character line, and the caller frees it. Each result keeps its delimiter, and a final line
// without one is still returned. At the end it returns 0 and leaves the line as "". A null handle
// gives -1.
TEST(IOHandle, GetlineSplitsGrowsAndEnds) {
    std::string long_line(10000, 'L');
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\nbb\n", {"a\n", "bb\n"}},
        {"a\nlast", {"a\n", "last"}},
        {"\n\n", {"\n", "\n"}},
        {long_line + "\nx", {long_line + "\n", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20));
        test::TempDir dir;
        test::write_file(dir.file("t"), c.input);
        Handle h(IOHandle::create(dir.file("t").c_str(), "r"));
        ASSERT_TRUE(h);
        char* line = nullptr;
        size_t cap = 0;
        std::vector<std::string> got;
        int n;
        while ((n = IOHandle::getline(h.get(), &line, &cap, '\n')) > 0) {
            EXPECT_EQ(strlen(line), size_t(n));
            got.emplace_back(line, n);
        }
        EXPECT_EQ(n, 0);
        EXPECT_STREQ(line, "");
        EXPECT_EQ(got, c.lines);
        free(line);
    }
    EXPECT_EQ(IOHandle::getline(nullptr, nullptr, nullptr, '\n'), -1);
}

// Each copy appends the source bytes [from, to) after what dst already holds. The ranges need not
// be in order, and [30,30) adds nothing.
TEST(IOHandle, DefaultCopyConcatenatesRangesAndRejectsShortSources) {
    std::string src_data = pattern(5000);
    MemoryIOHandle src(src_data.data(), src_data.size());
    MallocIOHandle dst;
    const std::pair<off_t, off_t> ranges[] = {{0, 10}, {4000, 5000}, {17, 2500}, {30, 30}};
    std::string expected;
    for (auto [from, to] : ranges) {
        ASSERT_EQ(dst.copy(&src, from, to, nullptr), 0);
        expected += src_data.substr(from, to - from);
    }
    EXPECT_EQ(std::string(dst.data(), dst.length()), expected);
    // A source that ends before `to` is a failure, not a shorter copy.
    EXPECT_EQ(dst.copy(&src, 4990, 5100, nullptr), -2);
}

// 300 random seeks, each to a position between 0 and the size inclusive, using all three whence
// values. Reads are usually under 64 bytes; one in three asks up to 40000 bytes to cross internal
// buffers. Each read must return min(n, bytes left).
TEST(POSIXIOHandle, RandomSeeksAndReadsMatchTheFile) {
    test::TempDir dir;
    std::string data = pattern(100000, 7);
    test::write_file(dir.file("f"), data);
    Handle h(IOHandle::create(dir.file("f").c_str(), "r"));
    ASSERT_TRUE(h);
    std::mt19937 rng(3);
    std::vector<char> buf(40000);
    for (int i = 0; i < 300; ++i) {
        off_t pos = rng() % (data.size() + 1);
        size_t n = rng() % 3 ? rng() % 64 : rng() % buf.size();
        int whence = int(rng() % 3);
        // The argument is turned into a seek to pos: for SEEK_END on 100000 bytes, pos 100 becomes
        // -99900, and SEEK_CUR is measured from the current position.
        off_t arg = whence == SEEK_SET ? pos : whence == SEEK_END ? pos - off_t(data.size())
                                                                   : pos - h->seek(0, SEEK_CUR);
        ASSERT_EQ(h->seek(arg, whence), pos);
        ssize_t got = h->read(buf.data(), n);
        size_t want = std::min(n, data.size() - size_t(pos));
        ASSERT_EQ(got, ssize_t(want));
        ASSERT_EQ(std::string(buf.data(), got), data.substr(pos, want));
        ASSERT_EQ(h->seek(0, SEEK_CUR), pos + got);
    }
}

TEST(POSIXIOHandle, SeekLimitsAndDirectionErrors) {
    test::TempDir dir;
    test::write_file(dir.file("f"), "0123456789");
    Handle r(IOHandle::create(dir.file("f").c_str(), "r"));
    ASSERT_TRUE(r);
    char c;
    // Seeking to exactly the size is allowed and reads 0 bytes; one byte further fails with
    // EINVAL.
    EXPECT_EQ(r->seek(10, SEEK_SET), 10);
    EXPECT_EQ(r->read(&c, 1), 0);
    EXPECT_EQ(r->seek(11, SEEK_SET), -1);
    EXPECT_EQ(r->error(), EINVAL);
    EXPECT_EQ(r->seek(-1, SEEK_SET), -1);
    EXPECT_EQ(r->write("x", 1), -1);
    EXPECT_EQ(r->error(), EBADF);

    Handle w(IOHandle::create(dir.file("g").c_str(), "w"));
    ASSERT_TRUE(w);
    ASSERT_EQ(w->write("abcdef", 6), 6);
    // A writer reports its position with SEEK_CUR but refuses any real seek with EBADF. It cannot
    // read or be duplicated, and close then returns -1; the bytes written still reach the file.
    EXPECT_EQ(w->seek(0, SEEK_CUR), 6);
    EXPECT_EQ(w->seek(0, SEEK_SET), -1);
    EXPECT_EQ(w->error(), EBADF);
    EXPECT_EQ(w->read(&c, 1), -1);
    EXPECT_EQ(w->dup(), nullptr);
    EXPECT_EQ(w->close(), -1);  // the earlier failure stays visible
    EXPECT_EQ(test::read_file(dir.file("g")), "abcdef");
}

TEST(POSIXIOHandle, WritesInAnyPiecesReachTheFile) {
    test::TempDir dir;
    std::string data = pattern(70000, 11);
    Handle w(IOHandle::create(dir.file("out").c_str(), "w"));
    ASSERT_TRUE(w);
    std::mt19937 rng(5);
    for (size_t done = 0; done < data.size();) {
        // Pieces are mostly under 100 bytes; one in three is between 16384 and 36383 bytes.
        size_t n = std::min<size_t>(data.size() - done, rng() % 3 ? rng() % 100 : 16384 + rng() % 20000);
        ASSERT_EQ(w->write(data.data() + done, n), ssize_t(n));
        done += n;
    }
    EXPECT_EQ(w->seek(0, SEEK_CUR), off_t(data.size()));
    EXPECT_EQ(w->close(), 0);
    EXPECT_EQ(test::read_file(dir.file("out")), data);
}

TEST(POSIXIOHandle, FullDiskFailsTheClose) {
    Handle w(IOHandle::create("/dev/full", "w"));
    ASSERT_TRUE(w);
    ASSERT_EQ(w->write("x", 1), 1);  // buffered
    EXPECT_EQ(w->close(), -1);
    // The write into the buffer succeeded, and the flush at close is where the full device reports
    // ENOSPC.
    EXPECT_EQ(w->error(), ENOSPC);
    EXPECT_STRNE(w->strerror(), "");
}

TEST(POSIXIOHandle, AdoptedDescriptorIsRewound) {
    test::TempDir dir;
    std::string data = pattern(300);
    test::write_file(dir.file("f"), data);
    int fd = ::open(dir.file("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
    // The descriptor sits at offset 100, yet read_all returns the whole file from 0.
    POSIXIOHandle h(fd, false);
    EXPECT_EQ(read_all(&h), data);
    EXPECT_EQ(h.close(), 0);

    POSIXIOHandle bad(-1, false);
    char c;
    EXPECT_EQ(bad.read(&c, 1), -1);
    EXPECT_EQ(bad.error(), EBADF);
}

// After the source reads 1000 bytes, each thread's duplicate seeks on its own to t × 1000 and
// reads with a different piece size, and the source then continues from 1000. If dup returns null,
// got[t] stays empty and the comparison fails.
TEST(POSIXIOHandle, DuplicatesReadConcurrentlyFromTheirOwnOffsets) {
    test::TempDir dir;
    std::string data = pattern(200000, 9);
    test::write_file(dir.file("f"), data);
    Handle h(IOHandle::create(dir.file("f").c_str(), "r"));
    ASSERT_TRUE(h);
    char skip[1000];
    ASSERT_EQ(h->read(skip, sizeof skip), 1000);  // moves the shared descriptor
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Handle d(h->dup());
            if (!d) return;
            d->seek(t * 1000, SEEK_SET);
            got[t] = read_all(d.get(), 777 + t);
        });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(got[t], data.substr(t * 1000)) << t;
    EXPECT_EQ(read_all(h.get()), data.substr(1000));  // the source's position is its own
}

// read_until stops after the delimiter, even across internal buffers: 20000 'a' plus '\n' is
// 20001. With a 10-byte limit it returns 10 without reaching a delimiter. That leaves 20 'c' bytes
// without a delimiter, then 0 at the end.
TEST(POSIXIOHandle, ReadUntilStopsAfterTheDelimiterAcrossBuffers) {
    test::TempDir dir;
    std::string data = std::string(20000, 'a') + "\n" + "b\n" + std::string(30, 'c');
    test::write_file(dir.file("f"), data);
    Handle h(IOHandle::create(dir.file("f").c_str(), "r"));
    ASSERT_TRUE(h);
    std::vector<char> buf(40000);
    EXPECT_EQ(h->read_until(buf.data(), buf.size(), '\n'), 20001);
    EXPECT_EQ(h->read_until(buf.data(), buf.size(), '\n'), 2);
    EXPECT_EQ(h->read_until(buf.data(), 10, '\n'), 10);
    EXPECT_EQ(h->read_until(buf.data(), buf.size(), '\n'), 20);
    EXPECT_EQ(h->read_until(buf.data(), buf.size(), '\n'), 0);
}

// The memory handle is read-only: write and resize fail, and seeking past the size gives EINVAL.
// SEEK_END -4 lands at 14, just before "two\n". A duplicate starts at offset 0 whatever the
// source's position.
TEST(MemoryIOHandle, ReadsSeeksAndDuplicates) {
    const std::string data = "line one\nline two\n";
    MemoryIOHandle h(data.data(), data.size());
    char buf[64];
    EXPECT_EQ(h.read_until(buf, sizeof buf, '\n'), 9);
    EXPECT_EQ(h.seek(0, SEEK_CUR), 9);
    EXPECT_EQ(h.seek(int(data.size()) + 1, SEEK_SET), -1);
    EXPECT_EQ(h.error(), EINVAL);
    EXPECT_EQ(h.write("x", 1), -1);
    EXPECT_EQ(h.error(), EBADF);
    EXPECT_EQ(h.resize(3), -1);
    EXPECT_EQ(h.seek(-4, SEEK_END), off_t(data.size()) - 4);
    EXPECT_EQ(read_all(&h), "two\n");
    Handle d(h.dup());
    EXPECT_EQ(read_all(d.get()), data);
    EXPECT_EQ(h.size(), off_t(data.size()));
}

// A write past the end fills the gap with zeros. Overwriting in the middle keeps the length at 15.
// resize(0) also moves the position back to 0. Reading from this handle fails with -1.
TEST(MallocIOHandle, GrowsWithZeroFillAndIsReused) {
    MallocIOHandle h;
    EXPECT_EQ(h.seek(5, SEEK_SET), 5);
    ASSERT_EQ(h.write("0123456789", 10), 10);
    EXPECT_EQ(std::string(h.data(), h.length()), std::string(5, '\0') + "0123456789");
    EXPECT_EQ(h.seek(2, SEEK_SET), 2);
    ASSERT_EQ(h.write("AB", 2), 2);
    EXPECT_EQ(h.length(), 15u);
    EXPECT_EQ(std::string(h.data() + 2, 2), "AB");
    EXPECT_EQ(h.resize(0), 0);
    EXPECT_EQ(h.seek(0, SEEK_CUR), 0);
    ASSERT_EQ(h.write("z", 1), 1);
    EXPECT_EQ(std::string(h.data(), h.length()), "z");
    char c;
    EXPECT_EQ(h.read(&c, 1), -1);
}

// An empty file cannot be mapped for reading (EINVAL). A writer grows the file as it writes, 30000
// and then 20000 bytes, and can seek back to overwrite.
TEST(MemmapIOHandle, EmptyFileIsRefusedAndWritesGrowTheFile) {
    test::TempDir dir;
    test::write_file(dir.file("empty"), "");
    errno = 0;
    EXPECT_EQ(IOHandle::create(("mmap://" + dir.file("empty")).c_str(), "r"), nullptr);
    EXPECT_EQ(errno, EINVAL);

    Handle w(IOHandle::create(("mmap://" + dir.file("out")).c_str(), "w"));
    ASSERT_TRUE(w);
    std::string data = pattern(50000);
    ASSERT_EQ(w->write(data.data(), 30000), 30000);
    ASSERT_EQ(w->write(data.data() + 30000, 20000), 20000);
    EXPECT_EQ(w->seek(10, SEEK_SET), 10);
    ASSERT_EQ(w->write("XY", 2), 2);
    EXPECT_EQ(w->close(), 0);
    w.reset();
    data.replace(10, 2, "XY");
    EXPECT_EQ(test::read_file(dir.file("out")), data);
}

class ArchiveIOHandleTest : public ::testing::Test {
protected:
    // Members use the ar format: the "!<arch>\n" magic, names ending in '/', and an odd-sized
    // member padded with "\n" to an even length. "abc" is 6 bytes and needs no pad, and
    // "member.txt" is empty.
    void SetUp() override {
        std::string ar = "!<arch>\n";
        ar += test::ar_header("ab/", 5) + "short" + "\n";
        ar += test::ar_header("abc/", 6) + "longer";
        ar += test::ar_header("member.txt/", 0);
        test::write_file(dir.file("lib.a"), ar);
    }
    test::TempDir dir;
};

// A path is "archive/member", and the member name must match exactly: "a" and "abcd" fail even
// though they share a prefix with "ab" and "abc". A name with no archive part, or an archive that
// does not exist, gives ENOENT. Reading 3 bytes at a time crosses the member boundaries.
TEST_F(ArchiveIOHandleTest, MembersMatchByExactName) {
    struct Case {
        std::string name;
        int err;
        const char* data;
    } cases[] = {
        {dir.file("lib.a") + "/ab", 0, "short"},
        {dir.file("lib.a") + "/abc", 0, "longer"},
        {dir.file("lib.a") + "/a", ENOENT, nullptr},
        {dir.file("lib.a") + "/abcd", ENOENT, nullptr},
        {dir.file("lib.a") + "/member.txt", 0, ""},
        {"member.txt", ENOENT, nullptr},
        {"/member.txt", ENOENT, nullptr},
        {dir.file("none.a") + "/ab", ENOENT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveIOHandle h(c.name.c_str(), "r");
        EXPECT_EQ(h.error(), c.err);
        if (c.data) {
            EXPECT_EQ(read_all(&h, 3), c.data);
            EXPECT_EQ(h.size(), off_t(strlen(c.data)));
            EXPECT_EQ(h.close(), 0);
        }
    }
}

// A member handle only reads. Even SEEK_CUR 0 fails with EINVAL, dup gives null, and opening with
// "w" sets EINVAL.
TEST_F(ArchiveIOHandleTest, IsReadOnlyAndDoesNotSeek) {
    ArchiveIOHandle h((dir.file("lib.a") + "/ab").c_str(), "r");
    ASSERT_EQ(h.error(), 0);
    EXPECT_EQ(h.write("x", 1), -1);
    EXPECT_EQ(h.seek(0, SEEK_CUR), -1);
    EXPECT_EQ(h.error(), EINVAL);
    EXPECT_EQ(h.dup(), nullptr);
    ArchiveIOHandle w((dir.file("lib.a") + "/ab").c_str(), "w");
    EXPECT_EQ(w.error(), EINVAL);
}

}  // namespace
}  // namespace talvoren
