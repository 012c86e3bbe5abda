/*
 * Tests BamIndex: queries over hand-made bin and linear tables, the offset after placed records,
 * the read count, and saving with finish then loading back. It also covers errors from damaged or
 * unwritable index files, building an index from a BAM when none exists and where it is written,
 * and compare and print. query appends a sorted, merged chunk list for a contig and range. It
 * returns nonzero for a negative contig or for a begin past the end.
 */
#include "readdata/bam_index.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/exception.h"
#include "base/phase_timer.h"
#include "readdata/bam_fixture.h"
#include "readdata/bam_index_helper.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using Chunks = std::vector<IndexChunk>;

// One contig with hand-made tables.
BamIndex one_contig(const BamBinMap& bins, const BamLinearIndex& linear) {
    // No caller here runs finish on these indexes, so the file name is never written.
    BamIndex idx("unused.bai", 1);
    idx.bins[0] = bins;
    idx.linear[0] = linear;
    return idx;
}

TEST(BamIndexQuery, SortsDropsContainedAndMerges) {
    // Both bins overlap [0, 100). After sorting, {12, 18} lies inside {10, 20} and is dropped, and
    // {15, 30} overlaps {10, 20} and merges into {10, 30}.
    BamIndex idx = one_contig({{4681, {{40, 50}, {12, 18}}}, {0, {{10, 20}, {15, 30}}}}, {});
    Chunks out{{1, 2}};  // earlier content stays as it is
    EXPECT_EQ(idx.query(0, 0, 100, out), 0);
    EXPECT_EQ(out, (Chunks{{1, 2}, {10, 30}, {40, 50}}));
}

TEST(BamIndexQuery, EdgeCases) {
    // Bin 4681 covers [0, 16384), 4682 [16384, 32768); bin 37449 is the last
    // level-5 bin before the coordinate limit.
    const BamBinMap bins{
        {4681, {{100, 200}}}, {4682, {{300, 400}}}, {37448, {{900, 950}}}, {0, {{50, 60}, {1000, 1100}}}};
    // Window 0's linear entry 0 drops nothing. Window 1's entry 350 drops {50, 60} but keeps {300,
    // 400}, whose end passes 350.
    BamIndex idx = one_contig(bins, {0, 350});
    struct Case {
        int tid;
        uint32_t begin, end;
        int result;
        Chunks chunks;
    } cases[] = {
        {-1, 0, 10, 1, {}},
        {0, 20, 10, 1, {}},
        {0, 50, 50, 0, {}},  // an empty window lists no bins
        {0, 0, 10, 0, {{50, 60}, {100, 200}, {1000, 1100}}},
        // window 1's linear entry (350) drops the chunk of bin 0 that ends before it
        {0, 16384, 16400, 0, {{300, 400}, {1000, 1100}}},
        // beyond the linear vector the last entry is used
        {0, 100000, 100100, 0, {{1000, 1100}}},
        {0, (1u << 29) - 20000, 0xffffffffu, 0, {{900, 950}, {1000, 1100}}},
        {5, 0, 10, 0, {}},  // a contig the index lacks has nothing
    };
    // Position 100000 falls in window 6, past both linear entries, so 350 applies. The last range
    // starts in window 32766, and its end past 2^29 still reaches bin 37448, which is 4681 +
    // 32767.
    for (const Case& c : cases) {
        Chunks out;
        EXPECT_EQ(idx.query(c.tid, c.begin, c.end, out), c.result) << c.tid << ":" << c.begin;
        EXPECT_EQ(out, c.chunks) << c.tid << ":" << c.begin;
    }

    // A zero linear entry takes the nearest non-zero entry below it.
    BamIndex holes = one_contig({{4683, {{10, 20}, {500, 600}}}}, {5, 0, 0, 0});
    Chunks out;
    // Window 2's entry is 0, so it falls back to 5 from window 0, and both chunks end after 5.
    holes.query(0, 2 * 16384, 2 * 16384 + 10, out);
    EXPECT_EQ(out, (Chunks{{10, 20}, {500, 600}}));
    holes.linear[0] = {5, 300, 0, 0};
    out.clear();
    // Now the fallback is 300 from window 1, and {10, 20} ends before it.
    holes.query(0, 2 * 16384, 2 * 16384 + 10, out);
    EXPECT_EQ(out, (Chunks{{500, 600}}));
}

TEST(BamIndexQuery, NoCoordinateOffsetAndCounts) {
    BamIndex idx("unused.bai", 3);
    idx.bins[0] = {{4681, {{10, 20}}}, {kBamMaxBin, {{10, 20}, {5, 1}}}};
    idx.bins[1] = {{4681, {{30, 40}, {50, 60}}}, {4682, {{70, 75}}}};
    idx.n_no_coor = 4;
    // With contig 1 filled, the expected offsets come from its chunks: 75 for contig 0 and 70 for
    // contig 1.
    EXPECT_EQ(idx.noCoorOffset(0), std::make_pair(uint64_t(75), false));
    EXPECT_EQ(idx.noCoorOffset(1), std::make_pair(uint64_t(70), false));
    // Four records without coordinate, plus the 5 mapped and 1 unmapped from contig 0's metadata
    // bin. Contig 1 has no metadata bin and adds nothing.
    EXPECT_EQ(idx.readCount(), 4u + 6u);
    idx.bins[1].clear();
    // With contig 1 empty, contig 0 answers 20, the end of its chunks, and sets the flag.
    EXPECT_EQ(idx.noCoorOffset(0), std::make_pair(uint64_t(20), true));
    EXPECT_EQ(idx.noCoorOffset(1), std::make_pair(uint64_t(10), false));
    idx.bins[0].clear();
    // With no chunks anywhere, the offset is UINT64_MAX.
    EXPECT_EQ(idx.noCoorOffset(0), std::make_pair(UINT64_MAX, true));
}

TEST(BamIndexFile, SaveLoadAndDamagedFiles) {
    test::TempDir dir;
    const std::string bam = dir.file("x.bam");
    BamIndex idx((bam + ".bai").c_str(), 2);
    idx.bins[0] = {{4681, {{0x10000, 0x10020}}}, {kBamMaxBin, {{0x10000, 0x10020}, {3, 1}}}};
    idx.linear[0] = {0x10000};
    idx.n_no_coor = 9;
    // finish writes the tables to the name given at construction, bam + ".bai".
    idx.finish();

    BamIndex loaded(bam.c_str(), "0");
    // load reads the index at bam + ".bai" and returns 0 on success.
    ASSERT_EQ(loaded.load(bam.c_str()), 0);
    EXPECT_EQ(loaded.n_ref, 2);
    EXPECT_EQ(loaded.bins, idx.bins);
    EXPECT_EQ(loaded.linear, idx.linear);
    EXPECT_EQ(loaded.n_no_coor, 9u);
    EXPECT_EQ(loaded.compare(idx, nullptr), 1);

    // In the BAI layout, the count of records without coordinate is an optional trailing 8-byte
    // integer.
    const std::string bytes = test::read_file(bam + ".bai");
    // Without the trailing count of records without coordinate it loads with 0.
    test::write_file(bam + ".bai", bytes.substr(0, bytes.size() - 8));
    BamIndex noCount(bam.c_str(), "0");
    noCount.load(bam.c_str());
    EXPECT_EQ(noCount.n_no_coor, 0u);
    EXPECT_EQ(noCount.bins, idx.bins);

    struct Damage {
        std::string content;
        const char* message;
        bool invalidArgument;
    } damages[] = {
        {"BAI\2" + bytes.substr(4), "Error: Incorrect bam index file format for file %s\n", true},
        {bytes.substr(0, 30), "Error: Failed to read index file %s, corrupted/truncated file at offset 30\n", false},
        // a chunk count far beyond the file
        {bytes.substr(0, 16) + std::string("\xff\xff\xff\x7f", 4) + bytes.substr(20),
         "Error: Failed to read index file %s, corrupted/truncated file at offset ", false},
    };
    // A wrong magic throws InvalidArgument. A file cut at 30 bytes throws RuntimeError, and so
    // does an n_chunk of 0x7fffffff at byte 16, after magic, n_ref, n_bin and the first bin
    // number. Only message prefixes are compared, so the last case's offset is not fixed.
    for (const Damage& d : damages) {
        test::write_file(bam + ".bai", d.content);
        BamIndex broken(bam.c_str(), "0");
        std::string message;
        try {
            broken.load(bam.c_str());
        } catch (const InvalidArgument& e) {
            EXPECT_TRUE(d.invalidArgument);
            message = e.what();
        } catch (const RuntimeError& e) {
            EXPECT_FALSE(d.invalidArgument);
            message = e.what();
        }
        std::string want = d.message;
        // %s stands for the index path in each expected message.
        want.replace(want.find("%s"), 2, bam + ".bai");
        EXPECT_EQ(message.substr(0, want.size()), want);
    }

    // An index that cannot be created.
    BamIndex unwritable((dir.file("missing") + "/x.bai").c_str(), 1);
    try {
        // The directory does not exist, so creating the file fails with the system's error text.
        unwritable.finish();
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), "Error: Failed to create index file " + dir.file("missing") +
                                             "/x.bai, No such file or directory");
    }
    // An index marked out of range is not written.
    unwritable.status = -2;
    test::CaptureFd err(2);
    // With status -2, finish only reports and skips writing; it does not throw.
    unwritable.finish();
    EXPECT_EQ(err.finish(), "Error: Read alignments are out of range for bam index. Skip generating " +
                                dir.file("missing") + "/x.bai\n");
}

TEST(BamIndexFile, CandidateNamesAndAutomaticBuild) {
    test::TempDir dir;
    const std::string sam = test::generated_sam(200, 5);
    struct Case {
        const char* bam;
        const char* mode;
        const char* written;  // where the built index goes
    } cases[] = {
        {"a.bam", "1", "a.bai"},
        {"b.BAM", "1", "b.bai"},
        {"c.data", "1", "c.data.bai"},
        {"d.bam", "2", "d.bam.bai"},
    };
    PhaseTimer* timer = PhaseTimer::get("bam_index_build");
    // Mode "1" replaces a .bam or .BAM suffix with .bai and appends .bai to other names. Mode "2"
    // always appends .bai.
    for (const Case& c : cases) {
        const std::string bam = dir.file(c.bam);
        test::sam_to_bam(sam, bam);
        const uint32_t calls = timer->calls;
        {
            test::CaptureFd err(2);
            BamIndex idx(bam.c_str(), c.mode);
            idx.load(bam.c_str());
            err.finish();
        }
        // Each load without an index builds one, and the bam_index_build timer counts that build
        // once.
        EXPECT_EQ(timer->calls, calls + 1) << c.bam;
        EXPECT_EQ(access(dir.file(c.written).c_str(), R_OK), 0) << c.bam;
        // And it loads from there.
        BamIndex again(bam.c_str(), "0");
        EXPECT_EQ(again.load(bam.c_str()), 0);
        // 200 generated reads plus the 7 without coordinate.
        EXPECT_EQ(again.readCount(), 207u);
    }
}

TEST(BamIndexFile, BuildRejectsBadInput) {
    test::TempDir dir;
    const std::string big = dir.file("big.bam");
    // A contig length of 600000000 passes 2^29 = 536870912, the coordinate range the other cases
    // treat as the limit.
    test::sam_to_bam("@SQ\tSN:huge\tLN:600000000\nr\t0\thuge\t1\t0\t4M\t*\t0\t0\tACGT\t*\n", big);
    test::CaptureFd err(2);
    try {
        BamIndex idx(big.c_str(), "2");
        idx.load(big.c_str());
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: Failed to create bam index, contig length out of range\n");
    }
    // The contig name and length go to stderr, while the exception carries only the general
    // message.
    EXPECT_EQ(err.finish(), "Error: Contig huge length 600000000 is out of range for bam index\n");

    // A placed record after records without coordinate.
    const std::string bad = dir.file("bad.bam");
    test::sam_to_bam("@SQ\tSN:c\tLN:1000\nu\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\nr\t0\tc\t1\t0\t4M\t*\t0\t0\tACGT\t*\n",
                     bad);
    BamIndex idx(bad.c_str(), "2");
    // u has no coordinate and r is placed after it on contig c, so building throws.
    EXPECT_THROW(idx.load(bad.c_str()), RuntimeError);
}

TEST(BamIndexFile, PrintAndCompare) {
    BamIndex a("x.bai", 1), b("y.bai", 1);
    a.bins[0] = {{4681, {{0x10000, 0x10100}}}};
    a.linear[0] = {0x10000};
    b.bins[0] = {{4681, {{0x30000, 0x30100}}}};
    b.linear[0] = {0x30000};
    // Every offset in b equals a's plus 0x20000, so compare sees one constant shift.
    EXPECT_EQ(a.compare(b, nullptr), 1);  // one constant shift
    b.linear[0] = {0x30001};
    test::TempDir dir;
    FILE* out = std::fopen(dir.file("cmp").c_str(), "w");
    // One linear entry now breaks the shift. compare returns 0 and writes each side's differing
    // entry, a's after < and b's after >: 0x10000 = 65536 and 0x30001 = 196609.
    EXPECT_EQ(a.compare(b, out), 0);
    std::fclose(out);
    EXPECT_EQ(test::read_file(dir.file("cmp")), "< lmap[0][0] 65536\n> lmap[0][0] 196609\n");

    FILE* dump = std::fopen(dir.file("dump").c_str(), "w");
    a.print(dump);  // silent without bam_index_print
    setenv("bam_index_print", "1", 1);
    a.print(dump);
    unsetenv("bam_index_print");
    std::fclose(dump);
    // Only the second print writes, giving the contig count, then each contig's bins with their
    // chunk offsets, then its linear entries.
    EXPECT_EQ(test::read_file(dir.file("dump")),
              "n = 1\ni = 0\n    imap[0].size = 1\n        key = 4681 value = \n        65536 65792\n"
              "    lmap[0].size() = 1\n        65536\n");
}

}  // namespace
}  // namespace talvoren
