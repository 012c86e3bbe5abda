/*
 * Checks how reads are ordered, cut into clips and linked to their mates. compareReads sets the
 * order that the clip builders sort by. getReadClipsWithMates and getTrimmedReadClips turn a
 * window of reads into clips, and setOverlap and setOverlapByRef link two clips and record where
 * they overlap. The pairing and extraction functions find mates within a clip list or across a
 * read list, or move pairs out of a read list. Reads built by make_read are owned by a Reads
 * holder for the length of a test, and the functions take its list of raw pointers.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "readdata/read.h"
#include "readdata/read_fixture.h"

namespace talvoren {
namespace {

using test::make_read;
using test::ReadSpec;

// Owns the reads of a test and hands out a list of them.
struct Reads {
    // Ownership stays in owned while list holds only the raw pointer, so each read lives as long
    // as the holder even when a function under test moves pointers out of list.
    Read* add(const ReadSpec& s) {
        owned.push_back(make_read(s));
        list.push_back(owned.back().get());
        return owned.back().get();
    }
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::list<Read*> list;
};

// Each read becomes qname@pos followed by a space, so expected strings end with a space, as in
// "a@100 a@150 ".
std::string names(const std::list<Read*>& reads) {
    std::string s;
    for (const Read* r : reads) s += std::string(r->qname) + "@" + std::to_string(r->pos) + " ";
    return s;
}

// Each pair of specs differs in one field, and the case gives the sign compareReads must return.
// Strand comes before name, and 0x40 comes before 0x80. Lower mapq, mate position and isize sort
// first. The last pair differs only in CIGAR and position and compares equal.
TEST(CompareReads, FirstDifferenceDecides) {
    struct Case {
        ReadSpec a, b;
        int sign;
    } cases[] = {
        {{"10M", 100, "", "", "b"}, {"10M", 100, "", "", "a", BAM_FREVERSE}, -1},  // strand before name
        {{"10M", 100, "", "", "a"}, {"10M", 100, "", "", "b"}, -1},
        {{"10M", 100, "", "", "a", 0x40}, {"10M", 100, "", "", "a", 0x80}, -1},
        {{"10M", 100, "", "", "a", 0, -1, 0, 59}, {"10M", 100, "", "", "a", 0, -1, 0, 60}, -1},  // mapq
        {{"10M", 100, "", "", "a", 0, 300}, {"10M", 100, "", "", "a", 0, 200}, 1},                // mpos
        {{"10M", 100, "", "", "a", 0, 300, -5}, {"10M", 100, "", "", "a", 0, 300, 7}, -1},        // isize
        {{"10M", 100, "", "", "a"}, {"5M", 999, "", "", "a"}, 0},  // place is not compared
    };
    for (const Case& c : cases) {
        auto a = make_read(c.a), b = make_read(c.b);
        // Comparing both ways checks that swapping the arguments flips the sign.
        const int ab = compareReads(*a, *b), ba = compareReads(*b, *a);
        // (ab > 0) - (ab < 0) maps any result to -1, 0 or 1, so only the sign is checked.
        EXPECT_EQ((ab > 0) - (ab < 0), c.sign) << c.a.name << " " << c.b.name;
        EXPECT_EQ((ba > 0) - (ba < 0), -c.sign);
    }
}

TEST(ReadClipVectors, SortedAndLinkedByName) {
    Reads reads;
    reads.add({"10M", 120, "", "", "x"});
    reads.add({"10M", 100, "", "", "x", BAM_FREVERSE});
    reads.add({"10M", 100, "", "", "y"});
    reads.add({"10M", 110, "", "", "x"});
    reads.add({"10M", 300, "", "", "far"});  // outside the window
    std::vector<ReadClip> clips;
    std::vector<int> mates;
    // The window runs from 0 to 200, so far@300 gets no clip. The rest are sorted as compareReads
    // orders them, which puts y@100 before the reverse x@100. For each clip, mates holds the index
    // of another clip with the same name, or -1.
    getReadClipsWithMates(0, 200, reads.list, clips, mates);
    std::vector<std::string> order;
    for (const ReadClip& c : clips) order.push_back(std::string(c.read->qname) + "@" + std::to_string(c.sloc));
    EXPECT_EQ(order, (std::vector<std::string>{"y@100", "x@100", "x@110", "x@120"}));
    // The second and third clips of x point to the first, which points to the third.
    EXPECT_EQ(mates, (std::vector<int>{-1, 3, 1, 1}));

    // Window 105 to 200, minimum quality 20, no flags: the first clip, which began at 100, now
    // starts at 105, and the last keeps 120.
    std::vector<ReadClip> trimmed;
    getTrimmedReadClips(105, 200, 20, reads.list, trimmed, 0);
    ASSERT_EQ(trimmed.size(), 4u);
    EXPECT_EQ(trimmed[0].sloc, 105u);
    EXPECT_EQ(trimmed[3].sloc, 120u);
}

// Clips for setOverlap: a trimmed clip keeps soft-clipped bases in place.
ReadClip trimmed_clip(Read* r) {
    // A window of 0 to 100000 with minimum quality 0 and no flags leaves the clip uncut.
    // Soft-clipped bases then sit at their implied places; for example, 5S10M at 100 spans 95 to
    // 110.
    ReadClip c;
    EXPECT_TRUE(r->getTrimmedReadClip(0, 100000, 0, c, 0));
    return c;
}

// Offsets count from each clip's start, and the length runs to the earlier clip end. For 5S10M at
// 100 (clip 95..110) and 10M at 97 (97..107), the later start 97 lies 2 into a and 0 into b, and
// the overlap is 107 - 97 = 10.
TEST(MateOverlap, OffsetAndLengthByWhereTheLaterClipStarts) {
    struct Case {
        const char* what;
        ReadSpec a, b;
        bool swap;  // link from the later clip
        bool linked;
        int aOff, bOff, len;
    } cases[] = {
        {"same start", {"10M", 100}, {"5M", 100}, false, true, 0, 0, 5},
        {"in the leading soft part", {"5S10M", 100}, {"10M", 97}, false, true, 2, 0, 10},
        {"in the aligned part", {"3S10M", 100}, {"10M", 104}, true, true, 7, 0, 6},
        {"in the trailing soft part", {"10M5S", 100}, {"10M", 112}, false, true, 12, 0, 3},
        {"only touching", {"10M", 100}, {"10M", 110}, false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto ra = make_read(c.a), rb = make_read(c.b);
        ReadClip a = trimmed_clip(ra.get()), b = trimmed_clip(rb.get());
        // swap makes the later clip call setOverlap, so both calling directions are covered.
        const bool linked = c.swap ? b.setOverlap(a, 25, 2, 30) : a.setOverlap(b, 25, 2, 30);
        ASSERT_EQ(linked, c.linked) << c.what;
        // Clips that only touch, like 100..110 and 110..120, share no base and stay unlinked.
        if (!linked) {
            EXPECT_EQ(a.mate, nullptr);
            EXPECT_EQ(b.mate, nullptr);
            continue;
        }
        EXPECT_EQ(a.mate, &b) << c.what;
        EXPECT_EQ(b.mate, &a) << c.what;
        EXPECT_EQ(a.ovlOff, c.aOff) << c.what;
        EXPECT_EQ(b.ovlOff, c.bOff) << c.what;
        EXPECT_EQ(a.ovlLen, c.len) << c.what;
        EXPECT_EQ(b.ovlLen, c.len) << c.what;
        // Only the sum of the three fields is checked, which does not tie each argument to one
        // field.
        EXPECT_EQ(a.agreeQ + a.disagreeQ + a.indelCap, 25 + 2 + 30);
        EXPECT_EQ(b.agreeQ + b.disagreeQ + b.indelCap, 25 + 2 + 30);
    }
}

// a is 10M5S at 100 (aligned 100..110) and b is 3S10M at 105 (aligned 105..115). Only aligned
// bases count, so the overlap is 105..110. It lies 5 into a and 3 into b past its soft clip, and
// is 5 long.
TEST(MateOverlap, ByReferenceEndsAtTheAlignedBases) {
    auto ra = make_read({"10M5S", 100}), rb = make_read({"3S10M", 105});
    ReadClip a, b;
    a.read = ra.get();
    a.eoff = 15;
    b.read = rb.get();
    b.eoff = 13;
    ASSERT_TRUE(a.setOverlapByRef(b, 20, 0, 255));
    EXPECT_EQ(a.ovlOff, 5);
    EXPECT_EQ(b.ovlOff, 3);
    EXPECT_EQ(a.ovlLen, 5);  // a's trailing soft clip is not part of it
    EXPECT_EQ(b.ovlLen, 5);
    // A clip that starts after the overlap shifts both starts.
    b.soff = 6;
    // With b's clip starting at read offset 6 (reference 108), the overlap shrinks to 108..110: 8
    // into a, 0 into b's clip, 2 long. Both links are cleared so the second call starts from
    // unlinked clips.
    b.mate = a.mate = nullptr;
    ASSERT_TRUE(a.setOverlapByRef(b, 20, 0, 255));
    EXPECT_EQ(a.ovlOff, 8);
    EXPECT_EQ(b.ovlOff, 0);
    EXPECT_EQ(a.ovlLen, 2);
    // 10M at 200 lies past a's aligned end 110, so no link is made.
    auto far = make_read({"10M", 200});
    ReadClip c;
    c.read = far.get();
    c.eoff = 10;
    EXPECT_FALSE(a.setOverlapByRef(c, 20, 0, 255));
}

// a@100 (100..110) and a@105 (105..115) overlap on 105..110, which gives offset 5 and length 5.
// b@102 ends at 112 but records its mate at 200, past that end, so neither b clip is linked, even
// though b@150 records 102.
TEST(MatePairing, OnlyMatesThatStartBeforeTheClipEnds) {
    Reads reads;
    reads.add({"10M", 100, "", "", "a", BAM_FPAIRED, 105});
    reads.add({"10M", 102, "", "", "b", BAM_FPAIRED, 200});  // mate starts after this clip
    reads.add({"10M", 105, "", "", "a", BAM_FPAIRED | BAM_FREVERSE, 100});
    reads.add({"10M", 150, "", "", "b", BAM_FPAIRED | BAM_FREVERSE, 102});
    std::vector<ReadClip> clips;
    getReadClips(0, 1000, reads.list, clips);
    pairOverlappingMates(clips, 20, 0, 255);
    ASSERT_EQ(clips.size(), 4u);
    EXPECT_EQ(clips[0].mate, &clips[2]);  // a@100 with a@105
    EXPECT_EQ(clips[2].mate, &clips[0]);
    EXPECT_EQ(clips[0].ovlOff, 5);
    EXPECT_EQ(clips[0].ovlLen, 5);
    EXPECT_EQ(clips[1].mate, nullptr);
    EXPECT_EQ(clips[3].mate, nullptr);
}

TEST(MatePairing, AcrossLinksClipsWithWholeMates) {
    Reads reads;
    Read* x = reads.add({"50M", 100, "", "", "p", BAM_FPAIRED, 120});
    Read* y = reads.add({"50M", 120, "", "", "p", BAM_FPAIRED | BAM_FREVERSE, 100});
    reads.add({"50M", 130, "", "", "q", BAM_FPAIRED, 400});  // its mate starts after it
    std::vector<ReadClip> clips(1);
    ASSERT_TRUE(x->getReadClip(100, 140, clips[0]));
    std::vector<ReadClip> mateClips;
    pairOverlappingMatesAcross(clips, reads.list, mateClips, 20, 0, 255);
    ASSERT_EQ(mateClips.size(), 1u);  // y has no clip of its own
    EXPECT_EQ(mateClips[0].read, y);
    EXPECT_EQ(mateClips[0].soff, 0);
    EXPECT_EQ(mateClips[0].eoff, 50);
    EXPECT_EQ(clips[0].mate, &mateClips[0]);
    EXPECT_EQ(clips[0].ovlOff, 20);
    EXPECT_EQ(mateClips[0].ovlOff, 0);
    EXPECT_EQ(clips[0].ovlLen, 20);
}

TEST(MatePairExtraction, MovesPairsInOrderAndKeepsTheRest) {
    {
        // a@100 spans 100..200 and its mate starts at 150, inside it, so both a reads move to
        // pairs in list order. b's mate at 500 is past b's end 130, and c is unpaired, so both
        // stay in their order.
        Reads r;
        r.add({"100M", 100, "", "", "a", BAM_FPAIRED, 150});
        r.add({"10M", 120, "", "", "b", BAM_FPAIRED, 500});  // mate after its end
        r.add({"10M", 130, "", "", "c", 0});                // no mate position
        r.add({"100M", 150, "", "", "a", BAM_FPAIRED, 100});
        std::list<Read*> pairs;
        extractOverlappingMatePairs(r.list, pairs);
        EXPECT_EQ(names(pairs), "a@100 a@150 ");
        EXPECT_EQ(names(r.list), "b@120 c@130 ");
    }
    {
        // r1 [100,200) and r2 at 250 do not overlap: r2 takes r1's place, and a
        // third read at 230 pairs with r2 since it starts before r2's end.
        Reads r;
        r.add({"100M", 100, "", "", "n", BAM_FPAIRED});
        r.add({"100M", 250, "", "", "n", BAM_FPAIRED});
        r.add({"10M", 260, "", "", "unpaired", 0});
        r.add({"10M", 230, "", "", "n", BAM_FPAIRED});
        std::list<Read*> pairs;
        // unpaired@260 lacks the paired flag and keeps its place. The pair lists the held read
        // first, then the read that joined it.
        extractOverlappingPairedReads(r.list, pairs);
        EXPECT_EQ(names(pairs), "n@250 n@230 ");
        EXPECT_EQ(names(r.list), "n@100 unpaired@260 ");
    }
    {
        Reads r;
        r.add({"10M", 100, "", "", "d", BAM_FPAIRED});
        r.add({"10M", 110, "", "", "e", BAM_FPAIRED});
        r.add({"10M", 120, "", "", "d", BAM_FPAIRED | BAM_FDUP});  // masked out
        r.add({"10M", 130, "", "", "e", BAM_FPAIRED});
        r.add({"10M", 140, "", "", "e", BAM_FPAIRED});  // a third read starts a new pair
        std::list<Read*> pairs;
        // BAM_FDUP is the mask, so d@120 is skipped and d@100 finds no partner. e@110 and e@130
        // pair in order, and e@140, a third e, is left without a partner.
        extractMatePairs(r.list, pairs, BAM_FDUP);
        EXPECT_EQ(names(pairs), "e@110 e@130 ");
        EXPECT_EQ(names(r.list), "d@100 d@120 e@140 ");
    }
}

}  // namespace
}  // namespace talvoren
