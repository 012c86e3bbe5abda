// VCFSplitWriter: the sites file and the sample-group files, RECID links,
// index spans, corrupted parts, and no GVCF block record in the sites file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/linear_index.h"
#include "readdata/vcf_test_util.h"
#include "readdata/vcfwriter.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Two contigs, each 100000 long, make up the header's contig lines.
const std::vector<Contig> kContigs{{"chr1", 0, 100000}, {"chr2", 0, 100000}};

// One record of a part: its chromosome, its full text with newline, and the 0-based span given to
// RecordScope, e.g. 9 and 10 for POS 10 with a one-base REF.
struct Line {
    const char* chrom;
    std::string text;
    uint32_t start, end;
};

// A split writer over samples s0, s1, s2 in groups a = {s0, s2} and b = {s1};
// each vector of lines is one shard's part. Returns the error text, if any.
std::string split(const test::TempDir& dir, const std::vector<std::vector<Line>>& parts,
                  const std::vector<std::pair<GQBlock, GQBlock>>& edges = {}) {
    VCFSplitWriter w("Algo", GenomeIndex::Param{"vcf", false, true, false});
    // The group files take sample indices from the header order. {0, 2} selects s0 and s2, and {1}
    // selects s1, as the first test's column lines show.
    w.open(dir.file("sites.vcf").c_str(), {{dir.file("a.vcf"), {0, 2}}, {dir.file("b.vcf"), {1}}});
    w.writeHeader(test::makeHeader(kContigs, {"s0", "s1", "s2"}));
    std::string error;
    try {
        for (size_t k = 0; k < parts.size(); ++k) {
            // Every part reuses the same temp path. This works only because each part is merged
            // before the next clone opens the path again.
            const std::string path = dir.file("part");
            std::unique_ptr<VCFWriter> clone(w.clone());
            GVCFWriter::Result r;
            clone->open(path.c_str());
            clone->startContig(parts[k].front().chrom);
            for (const Line& l : parts[k]) {
                // The clone writes the whole line as given. Only the merge splits its columns
                // between the files.
                VCFWriter::RecordScope scope(clone.get(), l.start, l.end);
                scope.printf("%s", l.text.c_str());
            }
            clone->endContig(&r);
            clone->close();
            // Edges the caller gives replace the head and tail blocks that endContig reported.
            if (k < edges.size()) {
                r.head = edges[k].first;
                r.tail = edges[k].second;
            } else {
                // As an engine leaves them: the head marks the first record, the
                // tail is left behind the last one.
                r.head.start = r.head.end = int32_t(parts[k].front().start);
                r.tail.start = int32_t(parts[k].back().end);
                r.tail.end = int32_t(parts[k].back().start);
            }
            // The merge splits the part's lines into the sites and group files. A corrupted part
            // throws RuntimeError, which is caught below.
            w.mergeTempFile(&r, path.c_str());
        }
    } catch (const RuntimeError& e) {
        // Catching here lets close still run, and lets the caller compare the error text.
        error = e.what();
    }
    w.close();
    return error;
}

std::string body(const std::string& path) {
    std::string t = test::read_file(path);
    // Everything after the #CHROM line, which is the data lines only.
    return t.substr(t.find('\n', t.find("#CHROM")) + 1);
}

std::string columnLine(const std::string& path) {
    std::string t = test::read_file(path);
    size_t p = t.find("#CHROM");
    return t.substr(p, t.find('\n', p) - p);
}

TEST(VCFSplitWriter, DistributesColumnsToTheSitesAndGroupFiles) {
    test::TempDir dir;
    // The first part holds two chr1 records. The second holds one chr2 record whose END=90 makes
    // it a block covering 29..90.
    EXPECT_EQ(split(dir, {{{"chr1", "chr1\t10\t.\tA\tC\t50\tPASS\t.\tGT:DP\t0/1:5\t0/0:6\t1/1:7\n", 9, 10},
                           {"chr1", "chr1\t20\trs1\tAT\tA\t60\tq10\tDP=18\tGT:DP\t0/1:5\t0/1:6\t0/0:7\n", 19, 21}},
                          {{"chr2", "chr2\t30\t.\tA\t<NON_REF>\t.\t.\tEND=90\tGT:DP\t0/0:5\t0/0:6\t0/0:8\n", 29, 90}}}),
              "");
    EXPECT_EQ(columnLine(dir.file("sites.vcf")), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO");
    EXPECT_EQ(columnLine(dir.file("a.vcf")), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts0\ts2");
    EXPECT_EQ(columnLine(dir.file("b.vcf")), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1");
    // RECID numbers records in merge order across parts and goes first in INFO. An INFO of "."
    // becomes just the RECID. FORMAT and the sample columns are dropped.
    EXPECT_EQ(body(dir.file("sites.vcf")),
              "chr1\t10\t.\tA\tC\t50\tPASS\tRECID=0\n"
              "chr1\t20\trs1\tAT\tA\t60\tq10\tRECID=1;DP=18\n"
              "chr2\t30\t.\tA\t<NON_REF>\t.\t.\tRECID=2;END=90\n");
    // Group files blank ID through FILTER and keep only RECID in INFO, with sample columns in
    // group order.
    EXPECT_EQ(body(dir.file("a.vcf")),
              "chr1\t10\t.\t.\t.\t.\t.\tRECID=0\tGT:DP\t0/1:5\t1/1:7\n"
              "chr1\t20\t.\t.\t.\t.\t.\tRECID=1\tGT:DP\t0/1:5\t0/0:7\n"
              "chr2\t30\t.\t.\t.\t.\t.\tRECID=2\tGT:DP\t0/0:5\t0/0:8\n");
    EXPECT_EQ(body(dir.file("b.vcf")),
              "chr1\t10\t.\t.\t.\t.\t.\tRECID=0\tGT:DP\t0/0:6\n"
              "chr1\t20\t.\t.\t.\t.\t.\tRECID=1\tGT:DP\t0/1:6\n"
              "chr2\t30\t.\t.\t.\t.\t.\tRECID=2\tGT:DP\t0/0:6\n");
    // Every file indexes the block by its END and the variants by REF.
    for (const char* f : {"sites.vcf", "a.vcf", "b.vcf"}) {
        LinearIndex index(GenomeIndex::Param{});
        ASSERT_TRUE(index.load(dir.file(f).c_str())) << f;
        EXPECT_EQ(index.recordCount(), 3) << f;
        auto* chr1 = dynamic_cast<LinearChrIndex*>(index.getContigIndex("chr1"));
        auto* chr2 = dynamic_cast<LinearChrIndex*>(index.getContigIndex("chr2"));
        ASSERT_TRUE(chr1 && chr2) << f;
        // 2 is 21 - 19, the REF span of AT. The 61 for chr2 is 90 - 29, the block's span up to its
        // END.
        EXPECT_EQ(chr1->longest, 2) << f;
        EXPECT_EQ(chr2->longest, 61) << f;
    }
}

TEST(VCFSplitWriter, EndKeySplitBetweenTwoReads) {
    test::TempDir dir;
    const std::string prefix = "chr1\t30\t.\tA\t<NON_REF>\t.\t.\t";
    // "END=" begins two bytes before the end of the first 65,535-byte read.
    std::string info = "X=" + std::string(65533 - prefix.size() - 3, 'a') + ";END=5000";
    ASSERT_EQ(prefix.size() + info.find("END="), 65533u);
    EXPECT_EQ(split(dir, {{{"chr1", prefix + info + "\tGT\t0/0\t0/0\t0/0\n", 29, 30}}}), "");
    EXPECT_EQ(body(dir.file("sites.vcf")), prefix + "RECID=0;" + info + "\n");
    LinearIndex index(GenomeIndex::Param{});
    ASSERT_TRUE(index.load(dir.file("b.vcf").c_str()));
    auto* chr1 = dynamic_cast<LinearChrIndex*>(index.getContigIndex("chr1"));
    ASSERT_NE(chr1, nullptr);
    // 4971 comes from END=5000 less the start 29, not from the given end 30. So END was found
    // although it was split across two reads.
    EXPECT_EQ(chr1->longest, 5000 - 29);
}

TEST(VCFSplitWriter, CorruptedPartsAreReported) {
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"chr1\t0\t.\tA\tC\t.\t.\t.\tGT\t0\t0\t0\n", "Algo: corrupted temp file, invalid POS column at record 0\n"},
        {"chr1\t12x\n", "Algo: corrupted temp file, invalid POS column at record 0\n"},
        {"chr1\n", "Algo: corrupted temp file, no POS column at record 0\n"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        // The detailed message goes to stderr, while split returns only the generic error that was
        // thrown.
        test::CaptureFd err(2);
        // Each case is one single-line part with the span 0..1.
        std::string error = split(dir, {{{"chr1", c.line, 0, 1}}});
        EXPECT_EQ(err.finish(), c.message) << c.line;
        EXPECT_EQ(error, "Error: Algo: Error splitting output") << c.line;
    }
}

TEST(VCFSplitWriter, JointGenotyperPathWritesNoBlockRecordIntoTheSitesFile) {
    test::TempDir dir;
    // Results as the joint genotyper hands them: empty edge blocks, or left
    // behind a record.
    GQBlock first, none, second, after;
    // Edge blocks that start and end at the same point hold no bases.
    first.start = first.end = 9;
    none.start = none.end = 10;
    second.start = second.end = 19;
    // The tail starts at 21 and ends at 19, which puts it behind the record at 19..21.
    after.start = 21;
    after.end = 19;
    EXPECT_EQ(split(dir,
                    {{{"chr1", "chr1\t10\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\t0/0\t1/1\n", 9, 10}},
                     {{"chr1", "chr1\t20\t.\tAT\tA\t60\tPASS\t.\tGT\t0/1\t0/1\t0/0\n", 19, 21}}},
                    {{first, none}, {second, after}}),
              "");
    for (const std::string& l : test::dataLines(test::read_file(dir.file("sites.vcf")))) {
        // Seven tabs mean exactly eight columns, so no line with FORMAT and sample columns reached
        // the sites file.
        EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 7) << l;
    }
}

TEST(VCFSplitWriterDeathTest, ABlockRecordForTheSitesFileStopsTheProcess) {
    // The threadsafe style runs the death statement in a fresh run of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    GQBlock head;
    head.bandLow = 20;
    head.bandHigh = 21;
    // A real block over 0..2 before the record at POS 3. Merging it would put a block record into
    // the sites file.
    head.start = 0;
    head.end = 2;
    head.minPL = {0, 20, 100};
    head.GQs = {20, 20};
    head.DPs = {5, 5};
    head.refBases = {'A', 'A'};
    GQBlock tail;
    tail.start = 3;
    tail.end = 2;
    EXPECT_DEATH(split(dir, {{{"chr1", "chr1\t3\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\t0/0\t1/1\n", 2, 3}}}, {{head, tail}}),
                 "sampleColumns_");
}

}  // namespace
}  // namespace talvoren
