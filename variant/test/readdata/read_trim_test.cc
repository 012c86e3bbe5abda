/*
 * Tests how a read is cut to a clip, with soff and eoff as read offsets and sloc and eloc as
 * reference places. getTrimmedReadClip trims low-quality ends, places soft-clipped bases at their
 * implied reference places unless flags say otherwise, bounds pair reads by the mate start or
 * insert size, and steps over deletions at window edges. getSoftClippedReadClip keeps soft clips
 * only near a locus and widens the reference span by a margin. expect_clip compares all four
 * values and checks that no start lies past its end.
 */
#include <gtest/gtest.h>

#include <string>

#include "readdata/read.h"
#include "readdata/read_fixture.h"

namespace talvoren {
namespace {

using test::make_read;
using test::ReadSpec;

// Qualities: `n` bases of 30 with the given runs of 10 at the ends.
std::string quals(int n, int lowHead, int lowTail) {
    std::string q(n, char(30));
    for (int i = 0; i < lowHead; ++i) q[i] = 10;
    for (int i = 0; i < lowTail; ++i) q[n - 1 - i] = 10;
    return q;
}

struct ClipExpect {
    bool ok;
    int soff, eoff;
    uint32_t sloc, eloc;
};

void expect_clip(bool ok, const ReadClip& c, const ClipExpect& e, const std::string& what) {
    ASSERT_EQ(ok, e.ok) << what;
    if (!ok) return;
    EXPECT_EQ(c.soff, e.soff) << what;
    EXPECT_EQ(c.eoff, e.eoff) << what;
    EXPECT_EQ(c.sloc, e.sloc) << what;
    EXPECT_EQ(c.eloc, e.eloc) << what;
    EXPECT_TRUE(c.sloc <= c.eloc && c.soff <= c.eoff) << what;
}

TEST(TrimmedReadClip, QualityEndsSoftClipsAdaptorsAndDeletions) {
    // Adaptor cases: the reverse read's 10 soft-clipped and first 5 aligned bases fall before its
    // mate at 105, so soff is 15. The forward read ends at 100 + |15| = 115.
    const uint16_t revPair = BAM_FPAIRED | BAM_FREVERSE, fwdPair = BAM_FPAIRED | BAM_FMREVERSE;
    struct Case {
        const char* what;
        ReadSpec read;
        uint32_t begin, end;
        int flags;
        ClipExpect clip;
        uint32_t rpos, rend;
    } cases[] = {
        {"low-quality ends", {"20M", 100, "", quals(20, 3, 2)}, 0, 1000, 0, {true, 3, 18, 103, 118}, 100, 120},
        {"soft clip kept at its implied place", {"5S10M", 100}, 0, 1000, 0, {true, 0, 15, 95, 110}, 100, 110},
        {"aligned bases only", {"5S10M", 100}, 0, 1000, Read::kTrimAlignedOnly, {true, 5, 15, 100, 110}, 100, 110},
        {"trailing soft part, linear", {"10M5S", 100}, 112, 1000, 0, {true, 12, 15, 112, 115}, 100, 110},
        {"window starts in a deletion", {"10M5D10M", 100}, 112, 130, 0, {true, 10, 20, 115, 125}, 100, 125},
        {"window ends in a deletion", {"10M5D10M", 100}, 100, 112, 0, {true, 0, 10, 100, 110}, 100, 125},
        // Good bases only in the leading soft clip: moved to end at the aligned start.
        {"re-anchored", {"10S5M", 100, "", quals(15, 0, 9)}, 0, 1000, 0, {true, 0, 6, 94, 100}, 104, 109},
        {"not re-anchored", {"10S5M", 100, "", quals(15, 0, 9)}, 0, 1000, Read::kTrimNoReanchor,
         {true, 0, 6, 90, 96}, 100, 105},
        // A reverse read of a proper pair never starts before its mate.
        {"adaptor, reverse", {"10S20M", 100, "", "", "p", revPair, 105, -25}, 0, 1000, Read::kTrimAdaptor,
         {true, 15, 30, 105, 120}, 100, 120},
        // A forward read never reaches beyond its start + |isize|.
        {"adaptor, forward", {"20M5S", 100, "", "", "p", fwdPair, 110, 15}, 0, 1000, Read::kTrimAdaptor,
         {true, 0, 15, 100, 115}, 100, 120},
        // Not a usable pair (same strands): aligned span under the adaptor rule.
        {"adaptor, unusable pair", {"5S10M", 100, "", "", "p", BAM_FPAIRED, 105, 20}, 0, 1000, Read::kTrimAdaptor,
         {true, 5, 15, 100, 110}, 100, 110},
        {"all below the minimum", {"10M", 100, "", quals(10, 10, 0)}, 0, 1000, 0, {false, 0, 0, 0, 0}, 0, 0},
        {"outside the window", {"10M", 100}, 200, 300, 0, {false, 0, 0, 0, 0}, 0, 0},
        {"no bases", {"", 100, "", ""}, 0, 1000, 0, {false, 0, 0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        auto r = make_read(c.read);
        ReadClip clip;
        // Minimum quality is 20. 10M5D10M at 100 covers 100..110, skips 110..115 and resumes at
        // 115..125, so a window starting at 112 starts the clip at 115 and one ending at 112 ends
        // it at 110. Re-anchoring moves the 6 good soft-clipped bases from 90..96 to 94..100, and
        // rpos and rend shift by the same 4.
        const bool ok = r->getTrimmedReadClip(c.begin, c.end, 20, clip, c.flags);
        expect_clip(ok, clip, c.clip, c.what);
        if (!ok) continue;
        EXPECT_EQ(clip.rpos, c.rpos) << c.what;
        EXPECT_EQ(clip.rend, c.rend) << c.what;
        EXPECT_EQ(clip.mate, nullptr);
        // agreeQ takes the minimum quality passed in, and indelCap is 255.
        EXPECT_EQ(clip.agreeQ, 20);
        EXPECT_EQ(clip.indelCap, 255);
    }
}

TEST(SoftClippedReadClip, KeepsSoftClipsOnlyNearTheLocus) {
    struct Case {
        const char* what;
        ReadSpec read;
        uint32_t begin, end, locus;
        int margin;
        ClipExpect clip;
    } cases[] = {
        {"far from the locus", {"10S50M", 990}, 0, 5000, 1000, 5, {true, 10, 60, 985, 1045}},
        {"aligned start near the locus", {"10S50M", 990}, 0, 5000, 993, 5, {true, 0, 60, 975, 1045}},
        {"window end inside the aligned part", {"10S50M", 990}, 980, 1010, 993, 5, {true, 0, 30, 975, 1015}},
        {"window begin inside the aligned part", {"10S50M", 990}, 1000, 2000, 1020, 0, {true, 20, 60, 1000, 1040}},
        // Quality equal to the minimum is trimmed here.
        {"trims quality equal to the minimum", {"20M", 100, "", std::string(1, char(20)) + std::string(19, char(30))},
         0, 1000, 110, 0, {true, 1, 20, 101, 120}},
        // A leading insertion widens the window to the left by its length.
        {"leading insertion", {"3I10M", 100}, 0, 1000, 100, 2, {true, 0, 13, 95, 112}},
        {"window past the aligned end", {"10M5S", 100}, 111, 200, 112, 5, {false, 0, 0, 0, 0}},
        {"no good bases", {"10M", 100, "", std::string(10, char(20))}, 0, 1000, 105, 5, {false, 0, 0, 0, 0}},
    };
    // sloc and eloc are the kept span widened by the margin on both sides. 10S50M at 990 with
    // locus 1000 and margin 5 drops its soft clip and spans 990 - 5 to 1040 + 5, while locus 993
    // keeps it and starts at 980 - 5 = 975. With a 3-base leading insertion the start is 100 - 3 -
    // 2 = 95. Qualities all equal to the minimum 20 leave no good base.
    for (const Case& c : cases) {
        auto r = make_read(c.read);
        ReadClip clip;
        clip.agreeQ = 7;  // fields other than the five set by the builder stay
        const bool ok = r->getSoftClippedReadClip(c.begin, c.end, c.locus, c.margin, 20, clip);
        expect_clip(ok, clip, c.clip, c.what);
        if (ok) {
            EXPECT_EQ(clip.agreeQ, 7) << c.what;
        }
    }
}

}  // namespace
}  // namespace talvoren
