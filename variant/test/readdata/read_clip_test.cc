/*
 * Tests Read's CIGAR walking and clipping API with table-driven gtest cases built by make_read. It
 * covers segment iteration over a reference window, clip lengths and the soft span, window
 * offsets, and ReadClip construction. The later ReadClip tests each build a clip with getReadClip
 * first, then check what other helpers do with it: edge padding, the padded base, quality and tag
 * accessors, mate overlap capping, and the readClipLess order. Expected results are literal
 * strings, so a failing case prints its whole segment list next to its CIGAR and window.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "readdata/read.h"
#include "readdata/read_fixture.h"

namespace talvoren {
namespace {

using test::make_read;
using test::ReadSpec;

// One segment as "op [sloc,eloc) soff-eoff cut l/r types prev/next".
std::string segment_text(const Read::CigarIter& it) {
    // 128 bytes holds every expected line with room to spare, and snprintf truncates rather than
    // overflowing if a field grows.
    char buf[128];
    // Types print in hex, so the cases write neighbour types as hex masks.
    snprintf(buf, sizeof buf, "%c [%d,%d) %d-%d cut %d/%d types %x/%x", it.op, it.sloc, it.eloc, it.soff, it.eoff,
             it.lcut, it.rcut, unsigned(it.prevType), unsigned(it.nextType));
    return buf;
}

// Each case fixes a CIGAR, a read position, a half-open reference window [begin,end) and a type
// mask, then compares every segment the iterator yields. In the first case the read spans
// [100,120). The window [105,115) cuts 5 bases off the left of the first M, giving offsets 5-10,
// and 5 off the right of the last M. The insertion sits at reference 110 with an empty span.
TEST(ReadCigarIter, SegmentsOfTheWindow) {
    // Selects every segment kind; the N case and the window outside the read both use it.
    const int all = Read::kIterMatch | Read::kIterIns | Read::kIterDel | Read::kIterSoft | Read::kIterOther;
    struct Case {
        const char* cigar;
        uint32_t pos, begin, end;
        int mask;
        std::vector<std::string> segments;
    } cases[] = {
        {"10M5I10M", 100, 105, 115, Read::kIterMatch | Read::kIterIns,
         {"M [105,110) 5-10 cut 5/0 types 1/2", "I [110,110) 10-15 cut 0/0 types 1/1",
          "M [110,115) 15-20 cut 0/5 types 2/1"}},
        // An insertion right at the window end is reported; the M after it is not.
        {"10M5I10M", 100, 100, 110, Read::kIterMatch | Read::kIterIns,
         {"M [100,110) 0-10 cut 0/0 types 0/2", "I [110,110) 10-15 cut 0/0 types 1/1"}},
        // Hard clips are skipped (type 0 before the next segment); soft clips at both ends.
        {"5H3S10M2D5M4S", 200, 0, 1000, Read::kIterMatch | Read::kIterDel | Read::kIterSoft,
         {"S [200,200) 0-3 cut 0/0 types 0/1", "M [200,210) 3-13 cut 0/0 types 10/4",
          "D [210,212) 13-13 cut 0/0 types 1/1", "M [212,217) 13-18 cut 0/0 types 4/10",
          "S [217,217) 18-22 cut 0/0 types 1/0"}},
        // Only the selected types; the neighbours are still named.
        {"10M2D5M", 0, 0, 100, Read::kIterDel, {"D [10,12) 10-10 cut 0/0 types 1/1"}},
        // A deletion cut at both window edges.
        {"10M4D10M", 0, 11, 13, Read::kIterDel, {"D [11,13) 10-10 cut 1/1 types 4/4"}},
        // N is an "other" segment; a trailing H counts as "other" next to the M before it.
        {"5M10N5M2H", 0, 0, 100, all,
         {"M [0,5) 0-5 cut 0/0 types 0/80000000", "N [5,15) 5-5 cut 0/0 types 1/1",
          "M [15,20) 5-10 cut 0/0 types 80000000/80000000"}},
        // Window outside the read.
        {"10M", 100, 200, 300, all, {}},
    };
    // Each case gets a fresh iterator, initialised before the first cigarIterNext; the loop stops
    // once cigarIterNext returns false.
    for (const Case& c : cases) {
        auto r = make_read({c.cigar, c.pos});
        Read::CigarIter it;
        r->cigarIterInit(it, c.begin, c.end, c.mask);
        std::vector<std::string> got;
        while (r->cigarIterNext(it)) got.push_back(segment_text(it));
        // The message names the CIGAR and window, so a failing row can be told apart from the
        // others.
        EXPECT_EQ(got, c.segments) << c.cigar << " [" << c.begin << "," << c.end << ")";
    }
}

// cigarIterNext reads wbegin and wend on each call, so changing them after init narrows what comes
// out. The 20M read at 100 spans [100,120), and the window [105,108) cuts 5 bases on the left and
// 12 on the right, which leaves read offsets 5-8.
TEST(ReadCigarIter, WindowMayBeNarrowedAfterInit) {
    auto r = make_read({"20M", 100});
    Read::CigarIter it;
    r->cigarIterInit(it, 0, 1000, Read::kIterMatch);
    it.wbegin = 105;
    it.wend = 108;
    ASSERT_TRUE(r->cigarIterNext(it));
    EXPECT_EQ(segment_text(it), "M [105,108) 5-8 cut 5/12 types 1/1");
    EXPECT_FALSE(r->cigarIterNext(it));
}

// For 5H3S10M4S2H at 10, the soft span widens the aligned span [10,20) by the 3 head and 4 tail
// soft-clipped bases, giving [7,24). For 10S5M at 4 the head would reach -6, so the start is held
// at 0. An empty CIGAR still reports an end one past pos.
TEST(ReadClipLengths, SoftAndHardClipsAndSoftSpan) {
    struct Case {
        const char* cigar;
        uint32_t pos;
        int softHead, softTail, hardHead, hardTail;
        uint32_t softStart, softEnd;
    } cases[] = {
        {"5H3S10M4S2H", 10, 3, 4, 5, 2, 7, 24},
        {"10S5M", 4, 10, 0, 0, 0, 0, 9},  // the soft start does not go below 0
        {"7H", 50, 0, 0, 7, 0, 50, 50},   // a single H is a head clip only
        {"", 50, 0, 0, 0, 0, 50, 51},
    };
    // a and b serve both the soft and hard pairs, and each getter overwrites both of them.
    for (const Case& c : cases) {
        auto r = make_read({c.cigar, c.pos});
        int a, b;
        r->getSoftClips(a, b);
        EXPECT_EQ(a, c.softHead) << c.cigar;
        EXPECT_EQ(b, c.softTail) << c.cigar;
        r->getHardClips(a, b);
        EXPECT_EQ(a, c.hardHead) << c.cigar;
        EXPECT_EQ(b, c.hardTail) << c.cigar;
        EXPECT_EQ(r->getSoftStart(), c.softStart) << c.cigar;
        EXPECT_EQ(r->getSoftEnd(), c.softEnd) << c.cigar;
    }
}

// Only soft-clipped bases are counted against the threshold of 20, so the five M qualities play no
// part. A read with no CIGAR has no clips and counts zero.
TEST(ReadClipLengths, CountsGoodSoftClippedBases) {
    auto r = make_read({"3S5M2S", 100, "", std::string("\x0a\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x05\x28", 10)});
    int head, tail;
    r->countSoftClipQual(head, tail, 20);
    EXPECT_EQ(head, 2);
    EXPECT_EQ(tail, 1);
    auto bare = make_read({"", 100, "ACGT"});
    bare->countSoftClipQual(head, tail, 0);
    EXPECT_EQ(head + tail, 0);
}

// 5S10M3I10M at 100 aligns reference [100,120), and offsets count from the read start, so
// reference 103 is offset 5 + 3 = 8. For the end at 112, the first M holds offsets 5-15, the
// insertion takes 15-18, and reference 112 is offset 18 + 2 = 20.
TEST(ReadAlignment, OffsetsOfTheWindow) {
    auto r = make_read({"5S10M3I10M", 100});
    int soff = -1, eoff = -1;
    ASSERT_TRUE(r->getAlignment(103, 112, soff, eoff));
    EXPECT_EQ(soff, 8);
    EXPECT_EQ(eoff, 20);  // after the insertion: no stop before inserted bases
    ASSERT_TRUE(r->getAlignment(0, 1000, soff, eoff));
    EXPECT_EQ(soff, 5);
    EXPECT_EQ(eoff, 28);
    // A window that starts at the read end, or ends at its pos, overlaps nothing and gives false.
    EXPECT_FALSE(r->getAlignment(120, 130, soff, eoff));
    EXPECT_FALSE(r->getAlignment(50, 100, soff, eoff));
}

// Every read sits at 100. In 10M5D10M the deletion covers [110,115). A clip asked for [112,130)
// starts at 115, the first base after the deletion (offset 10), and ends at the read end 125
// (offset 20). A window wholly inside the deletion yields no clip.
TEST(ReadClipBuilder, PlainClipsNeverStartOrEndInADeletion) {
    struct Case {
        const char* cigar;
        uint32_t begin, end;
        bool ok;
        int soff, eoff;
        uint32_t sloc, eloc;
    } cases[] = {
        {"10M5D10M", 112, 130, true, 10, 20, 115, 125},
        {"10M5D10M", 100, 112, true, 0, 10, 100, 110},
        {"10M5D10M", 100, 115, true, 0, 10, 100, 110},  // ends right after the deletion
        {"10M5D10M", 111, 114, false, 0, 0, 0, 0},                 // inside the deletion
        {"10M5I10M", 110, 120, true, 10, 25, 110, 120},  // starts before the insertion, ends after the read
        {"5S10M", 0, 1000, true, 0, 15, 100, 110},       // from the read's pos, soft clips included
        {"5S10M", 101, 1000, true, 6, 15, 101, 110},
        {"10M", 200, 300, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto r = make_read({c.cigar, 100});
        ReadClip clip;
        clip.lpad = 9;  // the builder resets every field
        ASSERT_EQ(r->getReadClip(c.begin, c.end, clip), c.ok) << c.cigar << " " << c.begin;
        if (!c.ok) continue;
        EXPECT_EQ(clip.read, r.get());
        EXPECT_EQ(clip.soff, c.soff) << c.cigar << " " << c.begin;
        EXPECT_EQ(clip.eoff, c.eoff) << c.cigar << " " << c.begin;
        EXPECT_EQ(clip.sloc, c.sloc) << c.cigar << " " << c.begin;
        EXPECT_EQ(clip.eloc, c.eloc) << c.cigar << " " << c.begin;
        EXPECT_EQ(clip.rpos, r->pos);
        EXPECT_EQ(clip.rend, r->end);
        EXPECT_EQ(clip.mate, nullptr);
        // The indel cap of 255 is above the 221 limit noted in the mate test, so a plain clip
        // leaves indel values alone.
        EXPECT_EQ(clip.agreeQ, 20);
        EXPECT_EQ(clip.disagreeQ, 0);
        EXPECT_EQ(clip.indelCap, 255);
        EXPECT_EQ(clip.lpad + clip.rpad, 0);
    }
}

// Both clips cover [104,110) of a read spanning [100,120), which leaves 4 reference bases of
// context on the left and 10 on the right. Going by the cases, a side is padded only when its
// context is at least minExtent, and then by exactly that context. So minExtent 4 pads both sides,
// 5 pads only the right, and 11 pads neither.
TEST(ReadClipPadding, PadsOnlyClipsWithContextBeyondTheRegion) {
    struct Case {
        int minExtent, lpad, rpad;
    } cases[] = {{4, 4, 10}, {5, 0, 10}, {11, 0, 0}};
    for (const Case& c : cases) {
        auto r = make_read({"20M", 100});
        auto other = make_read({"20M", 100, "", "", "r2"});
        std::vector<ReadClip> clips(2);
        ASSERT_TRUE(r->getReadClip(104, 110, clips[0]));
        ASSERT_TRUE(other->getReadClip(104, 110, clips[1]));
        clips[1].mate = &clips[0];  // a clip with a mate is never padded
        padReadClipsAtEdges(104, 110, clips, c.minExtent, 10);
        EXPECT_EQ(clips[0].lpad, c.lpad) << c.minExtent;
        EXPECT_EQ(clips[0].rpad, c.rpad) << c.minExtent;
        EXPECT_EQ(clips[1].lpad + clips[1].rpad, 0);
        int b, e;
        // getRange reports the clip's read offsets 4..10 widened by the pads.
        clips[0].getRange(b, e);
        EXPECT_EQ(b, 4 - c.lpad);
        EXPECT_EQ(e, 10 + c.rpad);
    }
}

// Clip [102,106) covers read offsets 2-6. Unpadded, the accessors return pointers into the read
// itself. Once pads are set, they build the result in buf, with Z bases and top quality around the
// clipped bases.
TEST(ReadClipAccessors, PadsReadAsZWithTopQualityAndEdgeMarks) {
    auto r = make_read({"8M", 100, "ACGTTGCA", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)});
    ReadClip c;
    ASSERT_TRUE(r->getReadClip(102, 106, c));
    // Without pads the accessors point into the read.
    uint8_t buf[32];
    char text[32];
    EXPECT_EQ(r->clipGetBases(buf, c), r->getBases() + 2);
    EXPECT_EQ(r->clipGetQuals(buf, c), r->getQuals() + 2);
    EXPECT_EQ(r->clipGetQual(c, 3), 4);
    EXPECT_EQ(std::string(r->clipGetBI(text, c), 4), "NNNN");  // no BI tag
    c.lpad = 3;
    c.rpad = 2;
    // Three left pads, four clipped bases and two right pads make nine entries.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->clipGetBases(buf, c)), 9), "ZZZGTTGZZ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->clipGetQuals(buf, c)), 9),
              std::string("\x7f\x7f\x7f\x03\x04\x05\x06\x7f\x7f", 9));
    EXPECT_EQ(std::string(r->clipGetBD(text, c), 9), "\xA0\xA0'NNNN'\xA0");
}

// setOverlap with agree 20, disagree 0 and indel cap 10 rewrites both mates over the shared
// reference [104,108). Matching bases get 20, the mismatching third position gets 0, and bases
// outside the overlap stay at 30. The BI cap likewise reaches only A's overlapping half.
TEST(ReadClipAccessors, MateOverlapCapsQualitiesAndIndelValues) {
    // A at [100,108) and B at [104,112): B's first four bases face A's last
    // four, and differ at the third of them.
    const std::string biA = "IIIIIIII", biB = "IIIIIIII";
    auto a = make_read({"8M", 100, "ACGTACGT", "", "p", 0, -1, 0, 60, std::string("BIZ") + biA + '\0'});
    auto b = make_read({"8M", 104, "ACTTGGGG", "", "p", 0, -1, 0, 60, std::string("BIZ") + biB + '\0'});
    ReadClip ca, cb;
    ASSERT_TRUE(a->getReadClip(0, 1000, ca));
    ASSERT_TRUE(b->getReadClip(0, 1000, cb));
    // Succeeds because the two clips share [104,108).
    ASSERT_TRUE(ca.setOverlap(cb, 20, 0, 10));
    uint8_t buf[16];
    EXPECT_EQ(std::vector<int>(a->clipGetQuals(buf, ca), a->clipGetQuals(buf, ca) + 8),
              (std::vector<int>{30, 30, 30, 30, 20, 20, 0, 20}));
    EXPECT_EQ(std::vector<int>(b->clipGetQuals(buf, cb), b->clipGetQuals(buf, cb) + 8),
              (std::vector<int>{20, 20, 0, 20, 30, 30, 30, 30}));
    EXPECT_EQ(a->clipGetQual(ca, 6), 0);
    EXPECT_EQ(a->clipGetQual(ca, 1), 30);
    char text[16];
    EXPECT_EQ(std::string(a->clipGetBI(text, ca), 8), "IIII++++");  // capped at 10 + 33
    ca.indelCap = cb.indelCap = 222;  // above 221: no cap
    // With the caps lifted, the BI accessor returns the read's own tag pointer instead of writing
    // into text.
    EXPECT_EQ(a->clipGetBI(text, ca), a->getBI());
}

// The clip starting at 99 sorts first despite its reverse strand. Next come the forward clips at
// 100 by name, a before b. The reverse clip at 100 comes last, even though its name 0 sorts before
// letters.
TEST(ReadClipOrder, StartThenForwardStrandThenName) {
    auto fwdB = make_read({"10M", 100, "", "", "b"});
    auto fwdA = make_read({"10M", 100, "", "", "a"});
    auto rev = make_read({"10M", 100, "", "", "0", BAM_FREVERSE});
    auto early = make_read({"10M", 99, "", "", "z", BAM_FREVERSE});
    std::vector<ReadClip> clips(4);
    // Return values are ignored because every window lies inside its read.
    rev->getReadClip(100, 110, clips[0]);
    fwdB->getReadClip(100, 110, clips[1]);
    early->getReadClip(99, 110, clips[2]);
    fwdA->getReadClip(100, 110, clips[3]);
    std::sort(clips.begin(), clips.end(), readClipLess);
    std::string order;
    for (const ReadClip& c : clips) order += c.read->qname;
    EXPECT_EQ(order, "zab0");
}

}  // namespace
}  // namespace talvoren
