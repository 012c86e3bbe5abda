/*
 * Tests how several input BAM headers merge into one ReadFileHeader. Inputs wraps header texts in
 * HeaderOnlyHandle objects, and merge() constructs the header while capturing stderr. The
 * constructor prints every problem it finds across all inputs and then throws one generic
 * RuntimeError, so the tests compare both the printed lines and the thrown text. Successful merges
 * are then checked for read groups, samples, @PG/@CO/other lines, per-input contig numbering and
 * modifier effects. They are also checked for reordering by checkReference and for per-record
 * lookups by getReadGroup and remapTids.
 */
#include "readdata/read_file_header.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/bam_aux.h"
#include "readdata/header_fixture.h"
#include "readdata/read_group_modifier.h"
#include "readdata/record_fixture.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Coordinate order is required: an input with SO:queryname is reported as unsorted.
const std::string kHd = "@HD\tVN:1.6\tSO:coordinate\n";
// Two contigs that every input agrees on unless a case overrides one.
const std::string kSq = "@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n";

// Inputs named in0.bam, in1.bam, ... over the given header texts.
struct Inputs {
    // owned keeps the handles alive while handles passes raw pointers to ReadFileHeader; both are
    // filled in step, so index i is always in<i>.bam.
    explicit Inputs(const std::vector<std::string>& texts) {
        for (size_t i = 0; i < texts.size(); ++i) {
            owned.emplace_back(new test::HeaderOnlyHandle("in" + std::to_string(i) + ".bam", texts[i]));
            handles.push_back(owned.back().get());
        }
    }
    std::vector<std::unique_ptr<test::HeaderOnlyHandle>> owned;
    std::vector<BAMHandle*> handles;
};

// Merges and returns what was printed; `thrown` receives the error text.
std::string merge(Inputs& in, std::unique_ptr<ReadFileHeader>& out, std::string& thrown,
                  std::vector<ReadHeaderModifier*>* modifiers = nullptr) {
    // The capture starts before construction so that lines printed before the throw are kept, and
    // finish returns them whether or not the constructor threw.
    test::CaptureFd err(2);
    thrown.clear();
    try {
        // On a throw, out keeps what it held before, so tests that expect failure start from an
        // empty pointer.
        out.reset(new ReadFileHeader(in.handles, modifiers, 1));
    } catch (const RuntimeError& e) {
        thrown = e.what();
    }
    return err.finish();
}

// Every case ends with the same generic error, and the specific lines appear only on stderr, one
// per problem in input order. A reused read group ID with different attributes is a conflict even
// inside one input, which lists that file twice. The list names every input that carries the ID,
// including ones whose attributes agree.
TEST(ReadFileHeaderMerge, ReportsEveryProblemThenFails) {
    struct Case {
        const char* what;
        std::vector<std::string> texts;
        std::string printed;
    } cases[] = {
        {"read group conflict across inputs",
         {kHd + kSq + "@RG\tID:g1\tSM:a\n", kHd + kSq + "@RG\tID:g1\tSM:b\n", kHd + kSq + "@RG\tID:g1\tSM:a\n"},
         "Readgroup g1 with different attributes is present in multiple bam files: in0.bam, in1.bam, in2.bam.\n"},
        {"read group conflict in one input",
         {kHd + kSq + "@RG\tID:g1\tSM:a\n@RG\tID:g1\tSM:a\tLB:x\n"},
         "Readgroup g1 with different attributes is present in multiple bam files: in0.bam, in0.bam.\n"},
        {"contig lengths",
         {kHd + kSq + "@RG\tID:g1\tSM:a\n", kHd + "@SQ\tSN:chr2\tLN:501\n@RG\tID:g1\tSM:a\n"},
         "Error: Incompatible contig length (chr2) among input BAM files\n"},
        {"missing lines, several inputs",
         {kSq + "@RG\tID:g1\tSM:a\n", "@HD\tVN:1.6\tSO:queryname\n" + kSq, kHd + kSq + "@RG\tSM:x\n@RG\tID:g2\n"},
         "Error: The header line (@HD) is missing in BAM file in0.bam\n"
         "Error: BAM file in1.bam is not sorted by coordinate\n"
         "Error: There is no readgroup (@RG) in BAM file in1.bam\n"
         "Error: Readgroup from in2.bam does not have ID\n"
         "Error: Readgroup g2 from BAM file in2.bam has no SM tag\n"},
        {"@SQ digests and AH",
         {kHd + "@SQ\tSN:chr1\tLN:1000\tM5:aa\tAH:*\n@SQ\tLN:5\tM5:bb\n@RG\tID:g\tSM:s\n",
          kHd + "@SQ\tSN:chr1\tLN:1000\tM5:cc\n@RG\tID:g\tSM:s\n"},
         "Error: BAM file in0.bam does not have SN at one @SQ line\n"
         "Error: BAM file in0.bam does not have SN at one @SQ line\n"
         "Error: BAM file in1.bam @SQ SN:chr1 M5:cc does not match M5:aa from previous input files\n"
         "Error: Inconsistent AH tag in @SQ lines for SN:chr1 in the input headers\n"},
    };
    // Inputs are rebuilt for each case, so file numbering restarts at in0.bam.
    for (const Case& c : cases) {
        Inputs in(c.texts);
        std::unique_ptr<ReadFileHeader> h;
        std::string thrown;
        EXPECT_EQ(merge(in, h, thrown), c.printed) << c.what;
        EXPECT_EQ(thrown, "Error: Invalid input BAM files") << c.what;
        EXPECT_EQ(h, nullptr);
    }
}

// In input 0 the two g1 lines differ only by PG, and no conflict is reported. The stored g1 line
// drops PG and lists LB, PL, SM after ID, while g2's line keeps its tags in input order. Identical
// @PG lines collapse into one pgLines entry, but pgInputs keeps one pair per input.
TEST(ReadFileHeaderMerge, ReadGroupsSamplesAndLines) {
    Inputs in({kHd + kSq + "@RG\tID:g1\tSM:s1\tPL:ILLUMINA\tLB:lib\tPG:bwa\n@RG\tID:g1\tSM:s1\tPL:ILLUMINA\tLB:lib\n"
                   "@PG\tID:bwa\tPN:bwa\n@CO\tsame comment\n@XY\tfree:1\n@CO\n",
               kHd + "@SQ\tSN:chr2\tLN:500\n@SQ\tSN:chr3\tLN:50\n@RG\tID:g2\tSM:s2\tCN:ctr\tPU:u\n"
                   "@RG\tID:g1\tSM:s1\tPL:ILLUMINA\tLB:lib\n@PG\tID:bwa\tPN:bwa\n@CO\tsame comment\n@XY\tfree:1\n"});
    std::unique_ptr<ReadFileHeader> h;
    std::string thrown;
    EXPECT_EQ(merge(in, h, thrown), "");
    ASSERT_EQ(thrown, "");
    ASSERT_EQ(h->readGroups.size(), 2u);
    EXPECT_EQ(h->rgLines, (std::vector<std::string>{"@RG\tID:g1\tLB:lib\tPL:ILLUMINA\tSM:s1",
                                                    "@RG\tID:g2\tSM:s2\tCN:ctr\tPU:u"}));
    const ReadGroup& g1 = h->readGroups[0];
    EXPECT_STREQ(g1.id, "g1");
    EXPECT_STREQ(g1.platform, "ILLUMINA");
    EXPECT_STREQ(g1.library, "lib");
    EXPECT_EQ(g1.center, nullptr);
    EXPECT_EQ(g1.fields.count("PG"), 0u);
    const ReadGroup& g2 = h->readGroups[1];
    EXPECT_STREQ(g2.sample, "s2");
    // s2 is the second distinct sample, so its id is 1.
    EXPECT_EQ(g2.sampleId, 1);
    EXPECT_STREQ(g2.center, "ctr");
    EXPECT_STREQ(g2.platformUnit, "u");
    EXPECT_EQ(g2.header, h.get());
    // samples holds pointers to the keys of sampleIndex, so this compares pointers, not text, in
    // order of first appearance.
    EXPECT_EQ(h->samples, (std::vector<const char*>{h->sampleIndex.find("s1")->first.c_str(),
                                                    h->sampleIndex.find("s2")->first.c_str()}));

    EXPECT_EQ(h->pgLines, std::vector<std::string>{"@PG\tID:bwa\tPN:bwa"});
    EXPECT_EQ(h->pgInputs, (std::vector<std::pair<std::string, int>>{{"@PG\tID:bwa\tPN:bwa", 0},
                                                                     {"@PG\tID:bwa\tPN:bwa", 1}}));
    EXPECT_EQ(h->coLines, std::vector<std::string>{"@CO\tsame comment"});  // "@CO" alone has no TAB
    EXPECT_EQ(h->otherLines, std::vector<std::string>{"@XY\tfree:1"});

    // Contigs in order of first appearance, with each input's own numbering.
    ASSERT_EQ(h->contigs.size(), 3u);
    EXPECT_STREQ(h->contigs[2].name, "chr3");
    EXPECT_EQ(h->contigs[2].length, 50u);
    // inputTids is indexed by merged contig and holds the input's own tid, or -1 if that input
    // lacks the contig. Input 1 never names chr1, and its own tids 0 and 1 are chr2 and chr3.
    EXPECT_EQ(h->inputTids[1], (std::vector<int>{-1, 0, 1}));
    EXPECT_EQ(h->inputTids[0], (std::vector<int>{0, 1, -1}));
    EXPECT_STREQ(h->inputNames[1][0], "chr2");
    // Input names point at the merged contig's name storage rather than at a separate copy.
    EXPECT_EQ(h->inputNames[1][0], h->contigs[1].name);
}

// A ReadGroupModifier given 1 supplies the second input, which has no @RG, with a group; the
// escaped \t in its spec becomes a TAB in the stored line.
TEST(ReadFileHeaderMerge, ModifierGivesAnInputItsReadGroup) {
    Inputs in({kHd + kSq + "@RG\tID:g1\tSM:s1\n", kHd + kSq});
    ReadGroupModifier replace("=ID:grpX\\tSM:s9", 1);
    std::vector<ReadHeaderModifier*> modifiers{&replace};
    std::unique_ptr<ReadFileHeader> h;
    std::string thrown;
    EXPECT_EQ(merge(in, h, thrown, &modifiers), "");
    ASSERT_EQ(thrown, "");
    EXPECT_EQ(h->rgLines, (std::vector<std::string>{"@RG\tID:g1\tSM:s1", "@RG\tID:grpX\tSM:s9"}));

    // Without the modifier the second input has no read group.
    Inputs again({kHd + kSq + "@RG\tID:g1\tSM:s1\n", kHd + kSq});
    // Without modifiers the same inputs fail on the missing @RG, which shows the modifier is what
    // let the first merge pass.
    EXPECT_EQ(merge(again, h, thrown), "Error: There is no readgroup (@RG) in BAM file in1.bam\n");
}

TEST(ReadFileHeaderMerge, ModifierRewritesAndDropsLines) {
    // A modifier that empties @CO lines of input 0 drops them.
    struct DropComments : ReadHeaderModifier {
        // Returns 1 only for @CO lines of input 0, after clearing their fields; the coLines check
        // shows that such a line is dropped from the merge.
        int modify(const char* type, std::map<std::string, std::string>& fields, int input) override {
            if (std::string(type) != "CO" || input != 0) return 0;
            fields.clear();
            return 1;
        }
        RawReadFilter* rawFilter() override { return nullptr; }
    } drop;
    // Applied to input 0 only: its g1 becomes g7 with LB added, while input 1's identical g1 is
    // kept as it was.
    ReadGroupModifier rename("g1=ID:g7\\tSM:s7\\tLB:l", 0);
    std::vector<ReadHeaderModifier*> modifiers{&drop, &rename};
    Inputs in({kHd + kSq + "@RG\tID:g1\tSM:s1\n@CO\tgone\n", kHd + kSq + "@RG\tID:g1\tSM:s1\n@CO\tkept\n"});
    std::unique_ptr<ReadFileHeader> h;
    std::string thrown;
    merge(in, h, thrown, &modifiers);
    ASSERT_EQ(thrown, "");
    EXPECT_EQ(h->rgLines, (std::vector<std::string>{"@RG\tID:g7\tLB:l\tSM:s7", "@RG\tID:g1\tSM:s1"}));
    EXPECT_EQ(h->coLines, std::vector<std::string>{"@CO\tkept"});
}

// The true argument makes the handle fail to read its header; that error names the file and is
// thrown itself, not through the generic message.
TEST(ReadFileHeaderMerge, HeaderThatCannotBeRead) {
    test::HeaderOnlyHandle bad("bad.bam", "", true);
    std::vector<BAMHandle*> handles{&bad};
    try {
        ReadFileHeader h(handles, nullptr, 1);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: Failed to read bad.bam: Invalid BAM header\n");
    }
}

// Input 0 lists chr2 before chr1, so the merged order starts with chr2. checkReference against a
// reference in another order returns -1 and prints the ordering complaint. It still reorders
// contigs to the reference, renumbers contigIndex and inputTids, and skips reference contigs no
// input names.
TEST(ReadFileHeaderReference, ReordersAndChecks) {
    const std::string rg = "@RG\tID:g\tSM:s\n";
    Inputs in({kHd + "@SQ\tSN:chr2\tLN:500\n@SQ\tSN:chr1\tLN:1000\n" + rg, kHd + "@SQ\tSN:chr1\tLN:1000\n" + rg});
    std::unique_ptr<ReadFileHeader> h;
    std::string thrown;
    merge(in, h, thrown);
    ASSERT_EQ(thrown, "");
    EXPECT_STREQ(h->contigs[0].name, "chr2");

    const std::vector<Contig> reference{{"chr1", 0, 1000}, {"chrX", 0, 7}, {"chr2", 0, 500}};
    test::CaptureFd err(2);
    EXPECT_EQ(h->checkReference(reference, 0), -1);
    EXPECT_EQ(err.finish(),
              "Contigs in bam file in0.bam are not in the same order as the reference contigs. The input bam file "
              "need be sorted in the reference order.\n");
    ASSERT_EQ(h->contigs.size(), 2u);  // chrX, named by no input, is not added
    EXPECT_STREQ(h->contigs[0].name, "chr1");
    EXPECT_EQ(h->contigIndex.at("chr2"), 1);
    EXPECT_EQ(h->inputTids[0], (std::vector<int>{1, 0}));
    EXPECT_EQ(h->inputTids[1], (std::vector<int>{0, -1}));

    // Each failing case runs on a fresh single-input merge; these errors return -1 and leave the
    // contig order as it was.
    struct Case {
        std::vector<Contig> reference;
        const char* printed;
    } cases[] = {
        {{{"chr1", 0, 1000}}, "Error: Contig chr2 from the bam files is not present in the reference\n"},
        {{{"chr1", 0, 1000}, {"chr2", 0, 501}}, "Error: Contig chr2 has different size in the bam files than in the reference\n"},
        {{{"chr1", 1, 1000}, {"chr2", 0, 500}}, "Error: Contig chr1 has different size in the bam files than in the reference\n"},
    };
    for (const Case& c : cases) {
        Inputs again({kHd + kSq + rg});
        merge(again, h, thrown);
        // The capture starts after the merge, so only what checkReference prints is compared.
        test::CaptureFd err2(2);
        EXPECT_EQ(h->checkReference(c.reference, 0), -1);
        EXPECT_EQ(err2.finish(), c.printed);
        EXPECT_STREQ(h->contigs[0].name, "chr1");  // unchanged
    }
}

// Both inputs declare g1 and g2 with the same attributes, while input 1 numbers chr2 as tid 0 and
// the merge puts chr1 first.
TEST(ReadFileHeaderRecords, ReadGroupsAndContigNumbers) {
    const std::string rg = "@RG\tID:g1\tSM:s\n@RG\tID:g2\tSM:s\n";
    Inputs in({kHd + kSq + rg, kHd + "@SQ\tSN:chr2\tLN:500\n@SQ\tSN:chr1\tLN:1000\n" + rg});
    std::unique_ptr<ReadFileHeader> h;
    std::string thrown;
    merge(in, h, thrown);
    ASSERT_EQ(thrown, "");

    test::RecordFields s;
    s.name = "q";
    s.seq = "ACGT";
    // aux holds one raw BAM tag: the name RG, type Z, then the NUL-terminated value.
    s.aux = std::string("RGZg2\0", 6);
    auto b = test::make_record(s);
    // Returns the matching ReadGroup and its index in readGroups; a missing RG tag or an unknown
    // ID throws with the read and file names.
    const auto found = h->getReadGroup(b.get(), 1);
    EXPECT_EQ(found.second, 1);
    EXPECT_STREQ(found.first->id, "g2");

    struct Bad {
        std::string aux;
        const char* message;
    } bad[] = {
        {"", "Error: Read q from in1.bam has no readgroup\n"},
        {std::string("RGZg9\0", 6), "Error: Read q from in1.bam has a readgroup g9 not present in the BAM header\n"},
    };
    for (const Bad& c : bad) {
        s.aux = c.aux;
        auto r = test::make_record(s);
        try {
            h->getReadGroup(r.get(), 1);
            ADD_FAILURE() << c.message;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }

    struct Remap {
        int input;
        int32_t tid, mtid;
        int32_t wantTid, wantMtid;
    } remaps[] = {
        {1, 0, 0, 1, 1},    // same contig for both
        {1, 0, 1, 1, 0},
        {1, -1, 1, -1, 1},  // unplaced: unchanged
        {1, 1, -5, 0, -1},  // negative mate contig becomes -1
        {0, 1, -1, 1, -1},
        {3, 0, 1, 0, 1},    // not an input
    };
    // remapTids rewrites input 1's own numbering in place, so its tid 0 (chr2) becomes merged 1.
    // When tid is negative, neither field changes. A negative mate tid is set to -1, and an input
    // index past the inputs leaves both fields untouched.
    for (const Remap& c : remaps) {
        auto r = test::make_record(s);
        r->core.tid = c.tid;
        r->core.mtid = c.mtid;
        h->remapTids(r.get(), c.input);
        EXPECT_EQ(r->core.tid, c.wantTid) << c.input << " " << c.tid << " " << c.mtid;
        EXPECT_EQ(r->core.mtid, c.wantMtid) << c.input << " " << c.tid << " " << c.mtid;
    }
    // Mate tid 2 is past input 1's two contigs. The error gives the 1-based position (core.pos 41
    // prints as 42) with the name of the read's own contig. By the time it throws, mtid is already
    // -1 while tid is left as given.
    auto r = test::make_record(s);
    r->core.tid = 0;
    r->core.pos = 41;
    r->core.mtid = 2;
    try {
        h->remapTids(r.get(), 1);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: Corrupt bam: read q at chr2:42 has out of bound mate tid 2 in bam file in1.bam\n");
    }
    EXPECT_EQ(r->core.tid, 0);
    EXPECT_EQ(r->core.mtid, -1);
}

}  // namespace
}  // namespace talvoren
