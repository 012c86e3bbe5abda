/*
 * A C, stdio-style API over I/O handles. read counts bytes, getc returns -1 at end, gets follows
 * fgets, and putc returns its argument. A failed or refused seek stays on the handle, and the
 * later close then returns -1. Gzip handles read and write compressed files and do not seek.
 */
#include "readdata/iohandle_bridge.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/test_util.h"

namespace {

using talvoren::test::TempDir;

TEST(IOHandleBridge, CountsBytesAndMimicsStdio) {
    TempDir dir;
    talvoren::test::write_file(dir.file("f"), std::string("0123456789"));
    iohandle_t* h = iohandle_open(dir.file("f").c_str(), "r");
    ASSERT_NE(h, nullptr);
    char buf[16];
    // 4 × 3 = 12 bytes are requested, and the file holds only 10.
    EXPECT_EQ(iohandle_read(buf, 4, 3, h), 10);  // bytes, not items
    // The previous read reached the end, so getc reports -1.
    EXPECT_EQ(iohandle_getc(h), -1);
    EXPECT_EQ(iohandle_seek(h, 2, SEEK_SET), 0);
    EXPECT_EQ(iohandle_tell(h), 2);
    EXPECT_EQ(iohandle_gets(buf, 1, h), nullptr);  // room for the NUL only
    // A size of 4 allows 3 characters plus the NUL, read from offset 2.
    EXPECT_EQ(iohandle_gets(buf, 4, h), buf);
    EXPECT_STREQ(buf, "234");
    // Offset 99 lies beyond the 10-byte file.
    EXPECT_EQ(iohandle_seek(h, 99, SEEK_SET), -1);
    EXPECT_EQ(iohandle_close(h), -1);  // the failed seek stays on the handle

    iohandle_t* w = iohandle_open(dir.file("g").c_str(), "w");
    ASSERT_NE(w, nullptr);
    // The value is returned whole, but only its low byte, 0xff, is written; it reads back as 255.
    EXPECT_EQ(iohandle_putc(0x1ff, w), 0x1ff);
    EXPECT_EQ(iohandle_write("ab\n", 1, 3, w), 3);
    EXPECT_EQ(iohandle_flush(w), 0);
    EXPECT_EQ(iohandle_close(w), 0);
    iohandle_t* r = iohandle_open(dir.file("g").c_str(), "r");
    EXPECT_EQ(iohandle_getc(r), 255);
    EXPECT_EQ(iohandle_gets(buf, sizeof buf, r), buf);
    EXPECT_STREQ(buf, "ab\n");
    EXPECT_EQ(iohandle_close(r), 0);

    // errno is cleared first so the check sees the value that the failed open sets.
    errno = 0;
    EXPECT_EQ(iohandle_open(dir.file("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // A bad descriptor still produces a handle here; it reads -1 and is closed.
    iohandle_t* bad = iohandle_fdopen(-1, "r");
    EXPECT_EQ(iohandle_getc(bad), -1);
    iohandle_close(bad);
}

TEST(IOHandleBridge, GzipStreamsDoNotSeek) {
    TempDir dir;
    iohandle_t* w = iohandle_gzopen(dir.file("z.gz").c_str(), "w1");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(iohandle_write("hello gzip\n", 1, 11, w), 11);
    EXPECT_EQ(iohandle_seek(w, 0, SEEK_SET), -1);
    EXPECT_EQ(iohandle_close(w), -1);  // the refused seek is remembered
    iohandle_t* r = iohandle_gzopen(dir.file("z.gz").c_str(), "r");
    ASSERT_NE(r, nullptr);
    char buf[32];
    EXPECT_EQ(iohandle_gets(buf, sizeof buf, r), buf);
    EXPECT_STREQ(buf, "hello gzip\n");
    EXPECT_EQ(iohandle_close(r), 0);
    // Opening a gzip file that does not exist returns null.
    EXPECT_EQ(iohandle_gzopen(dir.file("none.gz").c_str(), "r"), nullptr);
}

}  // namespace
