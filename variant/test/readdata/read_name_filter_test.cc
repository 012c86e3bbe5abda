// Name sets in memory and in LMDB files, and the read-name filter built on them.

#include "readdata/read_name_filter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "algo/read_filter_registry.h"
#include "base/exception.h"
#include "readdata/bam_fixture.h"
#include "readdata/read.h"
#include "readdata/read_writer_fixture.h"
#include "readdata/string_set.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// A 4-base read with the given name and flag and no tags.
std::unique_ptr<BAMRead> named(const char* name, uint16_t flag = 0) {
    bam1_t b{};
    const uint32_t cigar = cigar_word(CIGAR_M, 4);
    bam_set1(&b, name, strlen(name), flag, 0, 10, 14, 30, 1, &cigar, -1, -1, 0, 4, "ACGT", "IIII", 0, nullptr);
    auto r = std::make_unique<BAMRead>(&b, nullptr, 0);
    free(b.data);
    return r;
}

// The temporary stream is flushed and closed at the end of the statement, before anything reads
// the file.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// An LMDB name set holding `names`, written through StringMdbSet.
void write_db(const std::string& path, std::initializer_list<const char*> names) {
    // Opens the set for writing with a 1 MiB map; it closes when `db` leaves scope, so the file is
    // complete on return.
    StringMdbSet db(path, "w", 1 << 20);
    for (const char* n : names) ASSERT_TRUE(db.add(n));
}

// Twenty thousand short names grow the table, and four names a third of kChunkSize long exercise
// chunk storage. add returns true for a name already present, so the second round passes too, and
// size counts the 20004 distinct names.
TEST(StringSets, HashSetKeepsDistinctNamesAcrossGrowthAndChunks) {
    StringHashSet set;
    const std::string longName(StringHashSet::kChunkSize / 3, 'x');
    for (int round = 0; round < 2; ++round) {  // the second round only finds duplicates
        for (int i = 0; i < 20000; ++i) EXPECT_TRUE(set.add(("read" + std::to_string(i)).c_str()));
        for (int i = 0; i < 4; ++i) set.add((longName + std::to_string(i)).c_str());  // start new chunks
    }
    EXPECT_EQ(set.size(), 20004u);
    for (int i = 0; i < 20000; i += 997) EXPECT_TRUE(set.contains(("read" + std::to_string(i)).c_str()));
    EXPECT_TRUE(set.contains((longName + "3").c_str()));
    EXPECT_FALSE(set.contains("read20000"));
    EXPECT_FALSE(set.contains(""));
}

// Taking the file line by line: "# a comment" and "#r3" are skipped, "  r1  " and "r2\t" are
// trimmed, the blank line adds the empty name, and "r4" counts without a trailing newline, giving
// four names.
TEST(StringSets, LoadSkipsCommentsTrimsBlanksAndKeepsEmptyName) {
    test::TempDir dir;
    const std::string path = dir.file("names.txt");
    write_file(path, "# a comment\n  r1  \n\nr2\t\n#r3\nr4");
    StringHashSet set;
    ASSERT_TRUE(set.load(path.c_str()));
    EXPECT_EQ(set.size(), 4u);  // r1, the empty name, r2, r4
    for (const char* n : {"r1", "r2", "r4", ""}) EXPECT_TRUE(set.contains(n)) << n;
    EXPECT_FALSE(set.contains("#r3"));
    EXPECT_FALSE(set.contains("r3"));
    // load reports a file it cannot open by returning false.
    EXPECT_FALSE(set.load(dir.file("missing.txt").c_str()));
}

TEST(StringSets, MdbSetWritesReadsGrowsAndIsNotGroupWritable) {
    test::TempDir dir;
    const std::string path = dir.file("names.db");
    // With umask 0 the file mode shows exactly what the set creates; the old mask comes back once
    // the writer is closed.
    const mode_t old = umask(0);
    {
        StringMdbSet db(path, "w", 65536);  // small map: the adds below fill it several times
        // The 3000 names of 46 to 49 bytes cannot fit a 64 KiB map, so mapSize must have grown.
        for (int i = 0; i < 3000; ++i) ASSERT_TRUE(db.add(("name_" + std::to_string(i) + std::string(40, 'n')).c_str()));
        EXPECT_TRUE(db.add(("name_7" + std::string(40, 'n')).c_str()));  // already there
        EXPECT_GT(db.mapSize, 65536u);
        EXPECT_EQ(db.size(), 3000u);
        EXPECT_FALSE(db.add(""));  // LMDB keys are never empty
    }
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Reopened read-only after the writer closed; all 3000 names are found.
    StringMdbSet reader(path, "r", 10485760);
    EXPECT_EQ(reader.size(), 3000u);
    EXPECT_TRUE(reader.contains(("name_2999" + std::string(40, 'n')).c_str()));
    EXPECT_FALSE(reader.contains("name_3000"));
    EXPECT_FALSE(reader.contains(""));
}

TEST(StringSets, MdbOpenFailureNamesTheCall) {
    test::TempDir dir;
    testing::internal::CaptureStderr();
    // Opening a missing file for reading throws RuntimeError after printing the failing LMDB call
    // and its system error.
    EXPECT_THROW(StringMdbSet(dir.file("absent.db"), "r", 10485760), RuntimeError);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": mdb_env_open(env, filename.c_str(), MDB_NOSYNC|flag|MDB_NOSUBDIR|MDB_NOLOCK, 0644): "
                       "No such file or directory\n"),
              std::string::npos)
        << err;
}

// '|' separates names or files within one value, and exclude=true keeps the names not listed. The
// "# r2" line in a.txt is a comment, so r2 is not among its names. With exclude and mark_dup, d1
// is kept and marked with 0x400 instead of dropped.
TEST(ReadNameFilter, IncludeExcludeFilesDatabasesAndMarking) {
    test::TempDir dir;
    write_file(dir.file("a.txt"), "r1\n# r2\nr3\n");
    write_db(dir.file("b.db"), {"r5", "r9"});
    write_db(dir.file("dups.db"), {"d1"});
    const std::string a = dir.file("a.txt"), b = dir.file("b.db"), dups = dir.file("dups.db");
    const struct {
        std::string params;
        std::string kept;  // names of r1 r2 r3 r5 r9 d1 that pass, '+' after a marked one
    } rows[] = {
        {"read_name=r1|r2", "r1 r2 "},
        {"read_name=r1|r2,exclude=true", "r3 r5 r9 d1 "},
        {"read_name=r1|r2,exclude=TRUE,include=true", "r1 r2 "},  // include decides
        {"read_name_file=" + a + "|" + b + ";read_name=r9,include=false", "r1 r3 r5 "},
        {"read_name_file=" + dups + ",exclude=true,mark_dup", "r1 r2 r3 r5 r9 d1+ "},
        {"read_name_file=" + dups + ",exclude=true,mark_dup=false", "r1 r2 r3 r5 r9 d1+ "},
        {"read_name=r1;read_name=r2", "r1 r2 "},
        {"", "r1 r2 r3 r5 r9 d1 "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.params);
        std::unique_ptr<ReadFilter> parsed(createReadFilter(("ReadNameFilter," + row.params).c_str()));
        ASSERT_NE(parsed, nullptr);
        std::unique_ptr<ReadTransform> f(parsed->clone(nullptr));  // clones share the sets
        std::string kept;
        for (const char* n : {"r1", "r2", "r3", "r5", "r9", "d1"}) {
            auto r = named(n);
            Read* out = f->apply(r.get());
            // A dropped read comes back as null, and a kept one as the same read.
            if (!out) continue;
            EXPECT_EQ(out, r.get());
            kept += std::string(n) + (out->flag & 0x400 ? "+" : "") + " ";
            // Marking must set 0x400 in both the read's flag and its underlying BAM record.
            EXPECT_EQ(static_cast<BAMRead*>(out)->bam.core.flag, out->flag);
        }
        EXPECT_EQ(kept, row.kept);
    }
}

// Each bad parameter prints one error line and gives no filter.
TEST(ReadNameFilter, RejectedParameters) {
    test::TempDir dir;
    const std::string missing = dir.file("missing.txt");
    const struct {
        std::string params;
        std::string err;
    } rows[] = {
        {"read_name=", "Error: ReadNameFilter: Empty read_name param\n"},
        {"read_name=r1,include=maybe", "Error: ReadNameFilter: Invalid include value maybe\n"},
        {"read_name_file=" + missing + "|" + missing,
         "Error: ReadNameFilter: Failed to open file " + missing + ", No such file or directory\n"},
        {"names=r1", "Error: ReadNameFilter: Unknown option names\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.params);
        testing::internal::CaptureStderr();
        std::unique_ptr<ReadFilter> f(createReadFilter(("ReadNameFilter," + row.params).c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.err);
        EXPECT_EQ(f, nullptr);
    }
    testing::internal::CaptureStderr();
    // Unlike missing.txt above, absent.db makes creation throw RuntimeError; stderr is captured
    // only to keep the output quiet.
    EXPECT_THROW(createReadFilter(("ReadNameFilter,read_name_file=" + dir.file("absent.db")).c_str()), RuntimeError);
    testing::internal::GetCapturedStderr();
}

// There are 300 records at rising positions. The first 170 are n0 to n169 with flag 64, and the
// rest reuse n0 to n129 with flag 128. The list holds every third name from n0 to n297, so entries
// past n169 match nothing, and listed names from n0 to n129 select two records each.
TEST(ReadNameFilter, AgreesWithSamtoolsNameList) {
    test::TempDir dir;
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:10000\n";
    std::string names;
    for (int i = 0; i < 300; ++i) {
        sam += "n" + std::to_string(i % 170) + "\t" + std::to_string(i < 170 ? 64 : 128) + "\tc\t" +
               std::to_string(1 + i * 7) + "\t20\t10M\t*\t0\t0\tACGTACGTAC\t*\n";
        if (i % 3 == 0) names += "n" + std::to_string(i) + "\n";
    }
    test::sam_to_bam(sam, dir.file("in.bam"));
    write_file(dir.file("names.txt"), names);
    std::unique_ptr<ReadFilter> f(createReadFilter(("ReadNameFilter,read_name_file=" + dir.file("names.txt")).c_str()));
    ASSERT_NE(f, nullptr);
    test::BamRecords records(dir.file("in.bam"));
    std::string ours;
    for (bam1_t* b : records.records) {
        BAMRead r(b, nullptr, 0);
        if (f->apply(&r)) ours += std::string(r.qname) + "\t" + std::to_string(r.flag) + "\n";
    }
    // Names repeat, so both sides compare name and flag, which is the text up to the second tab.
    const std::string text = test::samtools({"view", "-N", dir.file("names.txt"), dir.file("in.bam")});
    std::string theirs;
    for (size_t at = 0; at < text.size();) {
        const size_t t1 = text.find('\t', at), t2 = text.find('\t', t1 + 1), nl = text.find('\n', at);
        theirs += text.substr(at, t2 - at) + "\n";
        at = nl + 1;
    }
    EXPECT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace talvoren
