// GVCFWriter: joining two blocks, reading a block back from its record, and
// the shard merge at shard edges (held blocks, variants at edges, empty
// shards, overlapping parts, partial outputs with "#FGQB" lines).
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/gq_block.h"
#include "readdata/linear_index.h"
#include "readdata/vcf_test_util.h"
#include "readdata/vcfwriter.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// A block of band `band` over [start, end): GQ = band, depths 10, 11, ...
GQBlock B(int32_t start, int32_t end, int32_t band, std::vector<int32_t> minPL = {0, 20, 100}) {
    GQBlock b;
    b.bandLow = band;
    b.bandHigh = band + 1;
    b.start = start;
    b.end = end;
    b.minPL = minPL;
    // One entry per position in [start, end), so GQs.size() is the count that fmt prints. For
    // example, B(100, 150, 20) has 50 entries.
    for (int32_t i = start; i < end; ++i) {
        b.GQs.push_back(band);
        b.DPs.push_back(10 + (i - start));
        b.refBases.push_back('A');
    }
    return b;
}

// Left behind a variant record over [pos, end).
GQBlock Inv(int32_t pos, int32_t end) {
    GQBlock b;
    // start and end are swapped, so start > end marks a block left behind a record rather than one
    // covering positions. For example, Inv(100, 105) has start 105 and end 100.
    b.start = end;
    b.end = pos;
    b.refBases.push_back('T');
    return b;
}

GQBlock E(int32_t at) {
    GQBlock b;
    // An empty block at one point with default band fields. The expected strings show its bandLow
    // as -1.
    b.start = b.end = at;
    return b;
}

// start-end/band/positions
std::string fmt(const GQBlock& b) {
    return std::to_string(b.start) + "-" + std::to_string(b.end) + "/" + std::to_string(b.bandLow) + "/" +
           std::to_string(b.GQs.size());
}

TEST(GVCFWriter, MergeGQBlockTable) {
    struct Case {
        const char* what;
        GQBlock b1, b2;
        const char *b1After, *b2After;
    } cases[] = {
        {"b2 before b1: dropped", B(100, 150, 20), B(50, 80, 20), "80-80/-1/0", "100-150/20/50"},
        {"b2 ends inside b1: b1 cut", B(100, 150, 20), B(90, 120, 30), "120-120/-1/0", "100-120/20/20"},
        {"a gap", B(100, 150, 20), B(160, 200, 20), "100-150/20/50", "160-200/20/40"},
        {"same band, touching: joined", B(100, 150, 20), B(150, 180, 20), "180-180/-1/0", "100-180/20/80"},
        {"same band, overlapping: joined", B(100, 150, 20), B(140, 180, 20), "180-180/-1/0", "100-180/20/80"},
        {"other band: b2 starts at b1's end", B(100, 150, 20), B(140, 180, 30), "100-150/20/50", "150-180/30/30"},
        {"b2 before a record", Inv(100, 105), B(90, 104, 20), "104-104/-1/0", "105-100/-1/0"},
        {"b2 after a record", Inv(100, 105), B(110, 150, 20), "105-100/-1/0", "110-150/20/40"},
        {"b2 starts inside a record", Inv(100, 105), B(101, 150, 20), "105-100/-1/0", "105-150/20/45"},
        {"a record before b1", B(100, 150, 20), Inv(90, 95), "90-90/-1/0", "100-150/20/50"},
        {"a record inside b1 cuts it", B(100, 150, 20), Inv(130, 133), "100-130/20/30", "133-130/-1/0"},
        {"a record after b1", B(100, 150, 20), Inv(160, 161), "100-150/20/50", "161-160/-1/0"},
        {"records: b2 not after b1", Inv(100, 105), Inv(100, 103), "100-100/-1/0", "105-100/-1/0"},
        {"records: b2 after b1", Inv(100, 105), Inv(110, 112), "105-100/-1/0", "112-110/-1/0"},
        {"records: b2 inside b1", Inv(100, 110), Inv(102, 105), "102-102/-1/0", "110-100/-1/0"},
        {"a block at -1 lies after everything", B(100, 150, 20), E(-1), "100-150/20/50", "-1--1/-1/0"},
    };
    // In every case b2 ends up holding the block that carries on and b1 holds what comes before
    // it, or is emptied at b2's former end. For example, same-band blocks 100-150 and 150-180
    // leave b2 as 100-180 with 80 positions and b1 as 180-180.
    for (Case c : cases) {
        mergeGQBlock(c.b1, c.b2);
        EXPECT_EQ(fmt(c.b1), c.b1After) << c.what;
        EXPECT_EQ(fmt(c.b2), c.b2After) << c.what;
    }
    // The two blocks overlap at position 101.
    GQBlock b1 = B(100, 102, 20, {0, 22, 200}), b2 = B(101, 104, 20, {0, 21, 250});
    mergeGQBlock(b1, b2);
    // minPL is the element-wise minimum of {0,22,200} and {0,21,250}.
    EXPECT_EQ(b2.minPL, (std::vector<int32_t>{0, 21, 200}));
    // b1's depths 10 and 11 (positions 100-101) are kept. b2's 10 for the shared position 101 is
    // dropped, and its 11 and 12 follow, giving four entries for 100-103.
    EXPECT_EQ(b2.DPs, (std::vector<int32_t>{10, 11, 11, 12}));
}

TEST(GVCFWriter, ParseGQBlockFromARecord) {
    GQBlock b;
    b.start = 100;
    b.end = 103;
    // Every position in [100, 103) gets DP 12, not MIN_DP 10, along with GQ 30 and the PL values.
    // Reference bases are unknown, so they read '.', and both band limits take the GQ.
    parseGQBlock(b, "GT:DP:GQ:MIN_DP:PL", "0/0:12:30:10:0,30,300");
    EXPECT_EQ(b.DPs, (std::vector<int32_t>{12, 12, 12}));
    EXPECT_EQ(b.GQs, (std::vector<int32_t>{30, 30, 30}));
    EXPECT_EQ(b.minPL, (std::vector<int32_t>{0, 30, 300}));
    EXPECT_EQ(std::string(b.refBases.begin(), b.refBases.end()), "...");
    EXPECT_EQ(b.bandLow, 30);
    EXPECT_EQ(b.bandHigh, 30);
}

// ---- shard merges ----

struct Rec {
    std::string line;
    // These are 0-based and half-open, as RecordScope takes them.
    uint32_t start, end;
};

// pos1 is 1-based. For example, var("chr1", 181) spans [180, 181), and with len 3 at 201 it spans
// [200, 203).
Rec var(const char* chrom, uint32_t pos1, uint32_t len = 1) {
    std::string ref(len, 'A');
    return {std::string(chrom) + "\t" + std::to_string(pos1) + "\t.\t" + ref + "\tC\t50\tPASS\t.\tGT:DP:GQ:PL\t0/1:10:50:50,0,50\n",
            pos1 - 1, pos1 - 1 + len};
}

struct ShardInput {
    const char* chrom;
    std::vector<Rec> recs;
    // These overwrite the writer's own head and tail blocks in the Result before the merge.
    GQBlock head, tail;
};

// A compact form of an output line: "var POS", "blk POS-END", "FGQB contig POS length".
std::vector<std::string> summary(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        if (l.compare(0, 6, "#FGQB\t") == 0) {
            std::vector<std::string> f;
            std::istringstream fs(l);
            std::string x;
            while (std::getline(fs, x, '\t')) f.push_back(x);
            // Fields 4, 5 and 1 of the tab-split line. A "#FGQB" line with fewer than six fields
            // would index past the vector.
            out.push_back("FGQB " + f[4] + " " + f[5] + " " + f[1]);
        } else if (!l.empty() && l[0] != '#') {
            test::Span s = test::spanOf(l);
            // A data line counts as a block when it contains "END=" anywhere. Its start is printed
            // 1-based, so [100, 150) shows as "blk 101-150".
            bool block = l.find("END=") != std::string::npos;
            out.push_back(block ? "blk " + std::to_string(s.start + 1) + "-" + std::to_string(s.end)
                                : "var " + std::to_string(s.start + 1));
        }
    }
    return out;
}

// Merges the shards through a GVCF writer into `out`; returns the results'
// record counts after each merge.
std::vector<int> mergeShards(const test::TempDir& dir, const std::string& out, std::vector<ShardInput> shards,
                             bool partial) {
    // The Param fields here are taken as (format, partial, gvcf, ...), matching how writeRun in
    // the shard tests fills them.
    GVCFWriter w("Algo", GenomeIndex::Param{"vcf", partial, true, false});
    w.open(out.c_str());
    w.writeHeader(test::makeHeader({{"chr1", 0, 100000}, {"chr2", 0, 100000}}, {"S1"}));
    std::vector<int> counts;
    for (ShardInput& s : shards) {
        // Every shard reuses one part path. This works because each part is merged before the next
        // one is written.
        const std::string path = dir.file("part");
        std::unique_ptr<VCFWriter> clone(w.clone());
        GVCFWriter::Result r;
        clone->open(path.c_str());
        clone->startContig(s.chrom);
        for (const Rec& rec : s.recs) {
            VCFWriter::RecordScope scope(clone.get(), rec.start, rec.end);
            scope.printf("%s", rec.line.c_str());
        }
        clone->endContig(&r);
        clone->close();
        // head and tail are set after endContig, so the test, not the writer, decides the blocks
        // held at the shard's edges.
        r.head = s.head;
        r.tail = s.tail;
        w.mergeTempFile(&r, path.c_str());
        // The record count of the merged result, read after mergeTempFile has dropped any overlap.
        counts.push_back(r.ci->count);
    }
    w.close();
    return counts;
}

TEST(GVCFWriter, ShardEdges) {
    const std::vector<Rec> none;
    struct Case {
        const char* what;
        std::vector<ShardInput> shards;
        std::vector<std::string> lines;
    } cases[] = {
        {"blocks of one band continue across the edge",
         {{"chr1", none, E(100), B(100, 150, 20)},
          {"chr1", {var("chr1", 181), var("chr1", 250)}, B(150, 180, 20), B(300, 320, 20)}},
         {"blk 101-180", "var 181", "var 250", "blk 301-320"}},
        {"other bands: the second block starts where the first ends",
         {{"chr1", none, E(100), B(100, 150, 20)},
          {"chr1", {var("chr1", 181)}, B(150, 180, 30), Inv(180, 181)}},
         {"blk 101-150", "blk 151-180", "var 181"}},
        {"a shard that begins with a variant",
         {{"chr1", none, E(100), B(100, 150, 20)}, {"chr1", {var("chr1", 151)}, E(150), Inv(150, 151)}},
         {"blk 101-150", "var 151"}},
        {"the held record cuts the next shard's head",
         {{"chr1", {var("chr1", 201, 3)}, E(200), Inv(200, 203)}, {"chr1", none, B(201, 250, 20), E(250)}},
         {"var 201", "blk 204-250"}},
        {"a shard without records passes its tail on",
         {{"chr1", none, E(100), B(100, 150, 20)},
          {"chr1", none, E(150), B(150, 200, 20)},
          {"chr1", {var("chr1", 211)}, B(200, 210, 20), Inv(210, 211)}},
         {"blk 101-210", "var 211"}},
        {"a new contig writes the held block",
         {{"chr1", none, E(100), B(100, 150, 20)}, {"chr2", {var("chr2", 5)}, E(4), Inv(4, 5)}},
         {"blk 101-150", "var 5"}},
    };
    for (const Case& c : cases) {
        // A fresh directory per case keeps each output and part separate.
        test::TempDir dir;
        const std::string out = dir.file("out.g.vcf");
        mergeShards(dir, out, c.shards, false);
        EXPECT_EQ(summary(test::read_file(out)), c.lines) << c.what;
    }
}

TEST(GVCFWriter, JoinedBlockTakesTheMinimumLikelihoodsAndAllDepths) {
    test::TempDir dir;
    const std::string out = dir.file("out.g.vcf");
    // The first shard's tail 100-103 and the second shard's head 103-105 share band 20, so they
    // must join into one block.
    mergeShards(dir, out,
                {{"chr1", {}, E(100), B(100, 103, 20, {0, 22, 200})},
                 {"chr1", {var("chr1", 106)}, B(103, 105, 20, {0, 21, 250}), Inv(105, 106)}},
                false);
    std::vector<std::string> lines = test::dataLines(test::read_file(out));
    ASSERT_EQ(lines.size(), 2u);
    // Depths 10, 11, 12, 10, 11: median 11, minimum 10.
    EXPECT_EQ(lines[0], "chr1\t101\t.\tA\t<NON_REF>\t.\t.\tEND=105\tGT:DP:GQ:MIN_DP:PL\t0/0:11:21:10:0,21,200");
}

TEST(GVCFWriter, OverlappingPartsDropWhatWasWritten) {
    test::TempDir dir;
    const std::string out = dir.file("out.g.vcf");
    // The second part begins with a record inside what the first already covers.
    std::vector<int> counts = mergeShards(
        dir, out,
        {{"chr1", {var("chr1", 101)}, E(100), B(110, 150, 20)},
         {"chr1", {var("chr1", 109), var("chr1", 151)}, E(108), Inv(150, 151)}},
        false);
    // var 109 falls inside what the first part already covered, so it is dropped, while the held
    // block 111-150 and var 151 remain.
    EXPECT_EQ(summary(test::read_file(out)), (std::vector<std::string>{"var 101", "blk 111-150", "var 151"}));
    // The second part's count is 1 because only var 151 of its two records survives.
    EXPECT_EQ(counts, (std::vector<int>{1, 1}));  // exactly the dropped entry is gone
    LinearIndex index(GenomeIndex::Param{});
    ASSERT_TRUE(index.load(out.c_str()));
    // The index holds var 101, the held block and var 151.
    EXPECT_EQ(index.recordCount(), 3);
}

TEST(GVCFWriter, PartialOutputEdgesAreFGQBLines) {
    std::vector<ShardInput> shards{{"chr1", {}, E(100), B(100, 150, 20)},
                                  {"chr1", {var("chr1", 181)}, B(150, 180, 30), Inv(180, 181)},
                                  {"chr2", {var("chr2", 9)}, B(0, 8, 40), B(9, 30, 40)}};
    test::TempDir dir;
    const std::string complete = dir.file("complete.g.vcf"), partial = dir.file("partial.g.vcf");
    mergeShards(dir, complete, shards, false);
    // The same shards are merged once as a complete output and once as a partial output, and the
    // two are compared.
    mergeShards(dir, partial, shards, true);
    EXPECT_EQ(summary(test::read_file(complete)),
              (std::vector<std::string>{"blk 101-150", "blk 151-180", "var 181", "blk 1-8", "var 9", "blk 10-30"}));
    // The first block of each contig stretch is a head line before its range,
    // the held block at the end a tail line after the last range.
    EXPECT_EQ(summary(test::read_file(partial)),
              (std::vector<std::string>{"FGQB chr1 101 50", "blk 151-180", "var 181", "FGQB chr2 1 8", "var 9",
                                        "FGQB chr2 10 21"}));
    // Head lines lie outside the indexed ranges.
    std::string text = test::read_file(partial);
    LinearIndex index(GenomeIndex::Param{});
    ASSERT_TRUE(index.load(partial.c_str()));
    auto* chr1 = index.getContigIndex("chr1");
    ASSERT_NE(chr1, nullptr);
    // This is the byte just after the chr1 head line, found by its length field 50 (the block
    // 100-150).
    size_t afterHead = text.find('\n', text.find("#FGQB\t50")) + 1;
    // The chr1 range must begin after the head line, so a region query never returns a "#FGQB"
    // line.
    EXPECT_EQ(chr1->start_offset, off_t(afterHead));
    EXPECT_EQ(text.compare(size_t(chr1->start_offset), 4, "chr1"), 0);
}

}  // namespace
}  // namespace talvoren
