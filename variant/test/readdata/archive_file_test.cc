/*
 * Checks the reader for ar archives: open() checks the 8-byte "!<arch>\n" magic and the mode,
 * next() steps from header to header, and read() returns a member's bytes in pieces until it
 * returns 0. next() skips GNU symbol and long-name tables and resolves "/offset" names through the
 * long-name table. Archives are built byte by byte with ar_header and written into a TempDir; the
 * last test has the system ar tool build one instead. Members of odd size are followed by a "\n"
 * pad byte, which the hand-built archives add themselves. Error cases check both the return value
 * and errno.
 */
#include "readdata/archive_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "readdata/test_archive.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using test::ar_header;

// Builds the name from pointer and name_length instead of relying on a terminating NUL.
std::string member_name(const ArchiveMember& m) { return std::string(m.name, m.name_length); }

// Reads until read() returns 0 or less and expects exactly 0, so a -1 error at the end fails the
// test.
std::string read_all(ArchiveFile& ar, ArchiveMember& m) {
    std::string s;
    char buf[7];  // odd piece size crosses the member's end inside a piece
    ssize_t n;
    while ((n = ar.read(&m, buf, sizeof buf)) > 0) s.append(buf, n);
    EXPECT_EQ(n, 0);
    return s;
}

// The end of the archive is signalled by next() returning 0 with name set to nullptr and size to
// 0. Presetting name to "stale" shows that next() overwrites the fields.
TEST(ArchiveFile, MagicOnlyArchiveHasNoMembers) {
    test::TempDir dir;
    test::write_file(dir.file("a.ar"), "!<arch>\n");
    auto ar = ArchiveFile::open(dir.file("a.ar").c_str(), "r");
    ASSERT_TRUE(ar);
    ArchiveMember m;
    m.name = "stale";
    EXPECT_EQ(ar->next(&m), 0);
    EXPECT_EQ(m.name, nullptr);
    EXPECT_EQ(m.size, 0);
}

// Each name in the table ends in "/\n" and is 18 bytes long, so "/18" points at the second name
// and the table's 36 bytes need no pad. Members named "/", "//" and "/SPECIAL" never come back
// from next().
TEST(ArchiveFile, GnuTablesAndLongNamesAreResolved) {
    // Symbol table, long-name table, two long names at offsets 0 and 18, a
    // special member, then a short name with an odd size.
    std::string names = "first_longname.x/\nsecond_long_name/\n";
    ASSERT_EQ(names.find("second"), 18u);
    std::string ar = "!<arch>\n";
    ar += ar_header("/", 4) + std::string(4, '\0');
    ar += ar_header("//", names.size()) + names;  // even length, no pad
    // "one" is 3 bytes, an odd size, so a pad byte follows it.
    ar += ar_header("/0", 3) + "one" + "\n";
    ar += ar_header("/18", 2) + "22";
    ar += ar_header("/SPECIAL", 1) + "s\n";
    // The trailing slash of a short name is not part of the returned name.
    ar += ar_header("short.txt/", 5) + "12345" + "\n";
    test::TempDir dir;
    test::write_file(dir.file("lib.a"), ar);

    auto a = ArchiveFile::open(dir.file("lib.a").c_str(), "r");
    ASSERT_TRUE(a);
    struct Expected {
        const char* name;
        const char* data;
    } expected[] = {{"first_longname.x", "one"}, {"second_long_name", "22"}, {"short.txt", "12345"}};
    for (const Expected& e : expected) {
        ArchiveMember m;
        ASSERT_EQ(a->next(&m), 0);
        ASSERT_NE(m.name, nullptr);
        EXPECT_EQ(member_name(m), e.name);
        EXPECT_EQ(m.size, int(strlen(e.data)));
        EXPECT_EQ(read_all(*a, m), e.data);
    }
    ArchiveMember end;
    EXPECT_EQ(a->next(&end), 0);
    EXPECT_EQ(end.name, nullptr);
}

// Only 2 of the 5 bytes are read, so next() must skip the remaining 3 plus the pad byte to reach
// the following header.
TEST(ArchiveFile, PartlyReadOddMemberIsSkippedWithItsPad) {
    std::string ar = "!<arch>\n";
    ar += ar_header("five/", 5) + "abcde" + "\n";
    ar += ar_header("next/", 4) + "wxyz";
    test::TempDir dir;
    test::write_file(dir.file("x.a"), ar);
    auto a = ArchiveFile::open(dir.file("x.a").c_str(), "r");
    ASSERT_TRUE(a);
    ArchiveMember m;
    ASSERT_EQ(a->next(&m), 0);
    char buf[100];
    EXPECT_EQ(a->read(&m, buf, 2), 2);
    ASSERT_EQ(a->next(&m), 0);
    EXPECT_EQ(member_name(m), "next");
    EXPECT_EQ(a->read(&m, buf, 100), 4);
    EXPECT_EQ(std::string(buf, 4), "wxyz");
}

// The header is 16 bytes of name, 12 of date, 6 of uid, 6 of gid, 8 of mode, 10 of size and 2 of
// terminator, 60 bytes in all. A bad date does not fail next(): blank gives mtime 0, a letter
// gives -1, and 12 digits must fit in a long. A bad size or terminator fails with EINVAL, and so
// does 2147483648, one past the largest int.
TEST(ArchiveFile, HeaderFieldsAreValidated) {
    struct Case {
        const char* what;
        std::string date;
        std::string size;
        std::string terminator;
        int next_result;
        long mtime;
    } cases[] = {
        {"blank date", "            ", "2         ", "`\n", 0, 0},
        {"date with a letter", "12x         ", "2         ", "`\n", 0, -1},
        {"date of 12 digits", "123456789012", "2         ", "`\n", 0, 123456789012L},
        {"size with a letter", "0           ", "12a       ", "`\n", -1, 0},
        {"size of 2^31", "0           ", "2147483648", "`\n", -1, 0},
        {"bad terminator", "0           ", "2         ", "`x", -1, 0},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string hdr = std::string("m/              ").substr(0, 16) + c.date + "0     0     100644  " +
                          c.size + c.terminator;
        ASSERT_EQ(hdr.size(), 60u);
        test::write_file(dir.file("h.a"), "!<arch>\n" + hdr + "ok");
        auto a = ArchiveFile::open(dir.file("h.a").c_str(), "r");
        ASSERT_TRUE(a);
        ArchiveMember m;
        errno = 0;
        EXPECT_EQ(a->next(&m), c.next_result);
        if (c.next_result == 0) {
            EXPECT_EQ(m.mtime, c.mtime);
        } else {
            EXPECT_EQ(errno, EINVAL);
            EXPECT_EQ(a->next(&m), -1);  // a failed archive stays failed
        }
    }
}

// Each case puts a "/offset" name in front of a 2-byte member. It fails with EINVAL when there is
// no "//" table, when offset 40 lies past a 6-byte table, when a line ends without a slash, or
// when the name is empty.
TEST(ArchiveFile, BadLongNameReferencesFail) {
    struct Case {
        const char* what;
        std::string table;  // empty: no table member
        const char* ref;
    } cases[] = {
        {"no table", "", "/0"},
        {"offset past the table", "abc/\n", "/40"},
        {"newline without slash", "abc\n", "/0"},
        {"empty name", "/\n", "/0"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string ar = "!<arch>\n";
        if (!c.table.empty()) {
            std::string t = c.table;
            // The table is padded to an even length so the next header starts where the reader
            // expects it.
            if (t.size() % 2) t += "\n";
            ar += ar_header("//", t.size()) + t;
        }
        ar += ar_header(c.ref, 2) + "xx";
        test::write_file(dir.file("l.a"), ar);
        auto a = ArchiveFile::open(dir.file("l.a").c_str(), "r");
        ASSERT_TRUE(a);
        ArchiveMember m;
        errno = 0;
        EXPECT_EQ(a->next(&m), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

// "!<arch>X" differs from the magic in its eighth byte, and "!<ar" is shorter than the magic; both
// fail with EINVAL. A missing file fails with the ENOENT of the underlying open.
TEST(ArchiveFile, OpenRejectsBadMagicModesAndMissingFiles) {
    test::TempDir dir;
    test::write_file(dir.file("not.a"), "!<arch>X and more");
    test::write_file(dir.file("short.a"), "!<ar");
    struct Case {
        std::string path;
        const char* mode;
        int err;
    } cases[] = {
        {dir.file("not.a"), "r", EINVAL},
        {dir.file("short.a"), "r", EINVAL},
        {dir.file("not.a"), "rb", EINVAL},
        {dir.file("missing.a"), "r", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.mode);
        errno = 0;
        EXPECT_FALSE(ArchiveFile::open(c.path.c_str(), c.mode));
        EXPECT_EQ(errno, c.err);
    }
}

// An archive opened with "w" cannot be read with next() (EINVAL), and closing it leaves a file
// holding only the magic.
TEST(ArchiveFile, WrittenArchiveHoldsOnlyTheMagic) {
    test::TempDir dir;
    auto a = ArchiveFile::open(dir.file("w.a").c_str(), "w");
    ASSERT_TRUE(a);
    ArchiveMember m;
    errno = 0;
    EXPECT_EQ(a->next(&m), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(a->close(), 0);
    EXPECT_EQ(test::read_file(dir.file("w.a")), "!<arch>\n");
}

// The name is longer than the 16-byte header field, so ar must store it through its long-name
// table. The 3-byte member "odd" also brings a pad byte.
TEST(ArchiveFile, ReadsBinutilsArchiveWithLongNames) {
    test::TempDir dir;
    const std::string long_name = "a_member_name_longer_than_fifteen.txt";
    test::write_file(dir.file(long_name), "long member\n");
    test::write_file(dir.file("s.txt"), "odd");
    auto r = test::run_command({"/bin/sh", "-c",
                                "cd '" + dir.path() + "' && ar rc lib.a " + long_name + " s.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto a = ArchiveFile::open(dir.file("lib.a").c_str(), "r");
    ASSERT_TRUE(a);
    ArchiveMember m;
    ASSERT_EQ(a->next(&m), 0);
    EXPECT_EQ(member_name(m), long_name);
    EXPECT_EQ(read_all(*a, m), "long member\n");
    ASSERT_EQ(a->next(&m), 0);
    EXPECT_EQ(member_name(m), "s.txt");
    EXPECT_EQ(read_all(*a, m), "odd");
    ASSERT_EQ(a->next(&m), 0);
    EXPECT_EQ(m.name, nullptr);
}

}  // namespace
}  // namespace talvoren
