// GVCF reference blocks: the "#FGQB" line and the block record.
#include "readdata/gq_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/iohandle_memory.h"
#include "readdata/vcf_record.h"

namespace talvoren {
namespace {

// end is start plus the number of bases, so the DP and GQ vectors are expected to hold one value
// per base; start is 0-based.
GQBlock makeBlock(int low, int high, int start, const std::string& bases, std::vector<int32_t> dps,
                  std::vector<int32_t> gqs, std::vector<int32_t> pls) {
    GQBlock b;
    b.bandLow = low;
    b.bandHigh = high;
    b.start = start;
    b.end = start + static_cast<int>(bases.size());
    b.refBases.assign(bases.begin(), bases.end());
    b.DPs = std::move(dps);
    b.GQs = std::move(gqs);
    b.minPL = std::move(pls);
    return b;
}

// Writes the block into a memory handle and returns the exact text written.
std::string lineOf(const GQBlock& b, const char* contig) {
    MallocIOHandle out;
    EXPECT_TRUE(b.write(&out, contig));
    return std::string(out.data(), out.length());
}

void expectSame(const GQBlock& a, const GQBlock& b) {
    EXPECT_EQ(a.bandLow, b.bandLow);
    EXPECT_EQ(a.bandHigh, b.bandHigh);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.refBases, b.refBases);
    EXPECT_EQ(a.DPs, b.DPs);
    EXPECT_EQ(a.GQs, b.GQs);
    EXPECT_EQ(a.minPL, b.minPL);
}

// A line holds the length, the band, the contig and a 1-based start (start 100 is written as 101).
// The bases are run-length coded, with the digits counting extra copies of the base before them:
// "AAC" becomes "A1C" and 12 A's become "A11". DP and GQ lists are '+'-separated runs of "value x
// count" or single values, and minPL is comma-separated and empty when there are no PLs.
TEST(GQBlock, LinesRoundTrip) {
    const struct {
        GQBlock block;
        const char* contig;
        const char* line;
    } cases[] = {
        {makeBlock(20, 30, 100, "AAC", {10, 10, 12}, {25, 25, 27}, {0, 60, 900}), "chr1",
         "#FGQB\t3\t20\t30\tchr1\t101\tA1C\t10x2+12\t25x2+27\t0,60,900\n"},
        {makeBlock(0, 1, 0, "ACGT", {1, 2, 3, 4}, {0, 0, 0, 0}, {}), "HLA-A*01:01",
         "#FGQB\t4\t0\t1\tHLA-A*01:01\t1\tACGT\t1+2+3+4\t0x4\t\n"},
        {makeBlock(5, 10, 7, "NNNNN", {0, 0, 0, 0, 9}, {-1, -1, 6, 6, -1}, {0, 3}), "c",
         "#FGQB\t5\t5\t10\tc\t8\tN4\t0x4+9\t-1x2+6x2+-1\t0,3\n"},
        {makeBlock(1, 2, 2, "..AAAAAAAAAAAAG", std::vector<int32_t>(15, 30),
                   std::vector<int32_t>(15, 99), {0, 99, 990, 12}),
         "chrX", "#FGQB\t15\t1\t2\tchrX\t3\t.1A11G\t30x15\t99x15\t0,99,990,12\n"},
    };
    std::string all;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(lineOf(c.block, c.contig), c.line);
        all += c.line;
    }
    // An ordinary VCF data line follows the blocks, to show that reading stops before it.
    all += "chr1\t5\t.\tA\tG\t.\t.\t.\n";

    // Read back one after another; the data line after them is left in place.
    MemoryIOHandle in(all.data(), all.size());
    char contig[1024];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        GQBlock b;
        ASSERT_TRUE(b.read(&in, contig, sizeof contig));
        EXPECT_STREQ(contig, c.contig);
        expectSame(b, c.block);
    }
    off_t at = in.seek(0, SEEK_CUR);
    // The block is filled first so the checks below prove that read resets every field.
    GQBlock none = makeBlock(1, 2, 3, "A", {1}, {1}, {1});
    // A line that does not start with "#FGQB" still returns true. The block is left in the
    // no-block state and the stream position is unchanged, so the caller can read that line as a
    // record.
    ASSERT_TRUE(none.read(&in, contig, sizeof contig));
    EXPECT_EQ(in.seek(0, SEEK_CUR), at);
    EXPECT_EQ(none.bandLow, -1);
    EXPECT_EQ(none.bandHigh, -1);
    EXPECT_EQ(none.start, none.end);
    EXPECT_TRUE(none.DPs.empty() && none.GQs.empty() && none.refBases.empty() && none.minPL.empty());
    EXPECT_STREQ(contig, "");

    // At the end of the input: also the no-block state.
    MemoryIOHandle empty("", 0);
    // End of input is not an error and gives the same no-block state.
    ASSERT_TRUE(none.read(&empty, contig, sizeof contig));
    EXPECT_EQ(none.bandLow, -1);
}

// "30x0" adds no value, so DPs holds only 31. The line's start of 5 becomes 0-based 4, and the end
// is 4 plus the length of 1.
TEST(GQBlock, ReadsListForms) {
    // Counts of 0 store nothing; a '+' right before the tab ends the list.
    const char line[] = "#FGQB\t1\t0\t10\tc\t5\tA\t30x0+31\t7+\t1\n";
    MemoryIOHandle in(line, sizeof line - 1);
    char contig[16];
    GQBlock b;
    ASSERT_TRUE(b.read(&in, contig, sizeof contig));
    EXPECT_EQ(b.DPs, std::vector<int32_t>{31});
    EXPECT_EQ(b.GQs, std::vector<int32_t>{7});
    EXPECT_EQ(b.minPL, std::vector<int32_t>{1});
    EXPECT_EQ(b.start, 4);
    EXPECT_EQ(b.end, 5);
}

// Every line must make read return false. The last line fails because its contig name needs more
// than the 16-byte buffer given below.
TEST(GQBlock, RejectsMalformedLines) {
    const char* lines[] = {
        "#FGQB\t3\t20\t30\tchr1\t101\tA1C\t10x2+12+13\t25x2+27\t0\n",  // more depths than positions
        "#FGQB\t3\t20\t30\tchr1\t101\tA1C\t10x2\t25x2+27\t0\n",        // fewer depths
        "#FGQB\t3\t20\t30\tchr1\t101\tA2C\t10x3\t25x3\t0\n",           // bases past the end
        "#FGQB\t3\t20\t30\tchr1\t101\tAC\t10x3\t25x3\t0\n",            // too few bases
        "#FGQB\t3\t20\t30\tchr1\t101\t\t10x3\t25x3\t0\n",              // no bases
        "#FGQB\tx\t20\t30\tchr1\t101\tA2\t10x3\t25x3\t0\n",            // length not a number
        "#FGQB\t3\t20 30\tchr1\t101\tA2\t10x3\t25x3\t0\n",             // band not ended by a tab
        "#FGQB\t3\t20\t30\tchr1\t101\tA2\t10y3\t25x3\t0\n",            // bad run separator
        "#FGQB\t3\t20\t30\tchr1\t101\tA2\t10x-3\t25x3\t0\n",           // negative count
        "#FGQB\t3\t20\t30\tchr1\t101\tA2\t10x3\t25x3\t0,1",            // no line end
        "#FGQB\t3\t20\t30\tchr1\t101\tA2\t10x3\t25x3\t0;1\n",          // bad PL separator
        "#FGQB\t3\t20\t30\tchr1\t101\tA2\t10x3",                       // cut short
        "#FGQB\t3\t20\t30\tchr1",                                      // cut in the contig
        "#FGQB\t3\t20\t30\tchrLongerThanBuffer\t101\tA2\t10x3\t25x3\t0\n",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        MemoryIOHandle in(line, strlen(line));
        char contig[16];
        GQBlock b;
        EXPECT_FALSE(b.read(&in, contig, sizeof contig));
    }
}

// The record gets POS start+1 and the first base uppercased as REF ('a' becomes A). END=103 is the
// exclusive 0-based end, which is also the 1-based last position. GQ 60 comes from the PLs, not
// from the block's GQs of 25 to 27.
TEST(GQBlock, RecordOfBlock) {
    GQBlock b = makeBlock(20, 30, 100, "aAC", {10, 10, 12}, {25, 25, 27}, {0, 60, 900});
    MallocIOHandle out;
    VariantContext(b, "chr1", "S1").write(&out, {"S1"});
    EXPECT_EQ(std::string(out.data(), out.length()),
              "chr1\t101\t.\tA\t<NON_REF>\t.\t.\tEND=103\tGT:DP:GQ:MIN_DP:PL\t0/0:10:60:10:0,60,900\n");

    // GT, DP (upper median) and GQ (best two PLs, at most 99).
    const struct {
        std::vector<int32_t> dps, pls;
        const char* format;
    } cases[] = {
        {{5}, {0, 0, 45}, "0/0:5:0:5:0,0,45"},
        {{5, 9}, {0, 200, 500}, "0/0:9:99:5:0,200,500"},
        {{9, 5, 7, 6}, {3, 0}, "0:7:3:5:3,0"},
        {{4}, {0, 10, 20, 30}, "0/0/0:4:10:4:0,10,20,30"},
        {{4}, {7}, ":4:99:4:7"},
        {{4}, {}, ":4:0:4"},
    };
    for (const auto& c : cases) {
        // Every GQ is set to 1, so any other GQ in the output must come from the PLs.
        GQBlock blk = makeBlock(0, 1, 0, std::string(c.dps.size(), 'G'), c.dps,
                                std::vector<int32_t>(c.dps.size(), 1), c.pls);
        MallocIOHandle o;
        VariantContext vc(blk, "c", "S");
        EXPECT_EQ(vc.pos, 0);
        EXPECT_EQ(vc.end, static_cast<int32_t>(c.dps.size()));
        vc.write(&o, {"S"});
        std::string line(o.data(), o.length());
        // Keeps only the sample column after the last tab.
        std::string tail = line.substr(line.rfind('\t') + 1);
        EXPECT_EQ(tail, std::string(c.format) + "\n") << line;
    }
}

}  // namespace
}  // namespace talvoren
