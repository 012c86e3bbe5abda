// Interval strings and the shaping of interval lists (pad, split, merge).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/interval.h"
#include "readdata/interval_list.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// kEnd aliases kContigEnd and is the end of any open-ended region. The print test below shows it
// prints as 4294967295, the largest uint32_t, and it also stands for the length of a contig whose
// size is not known.
constexpr uint32_t kEnd = kContigEnd;

// One row of the parse table. contig, start and end are compared only when valid is true.
struct StringCase {
    const char* text;
    bool valid;
    const char* contig;
    // Half-open and 0-based: the 1-based inclusive text "100-200" gives start 99 and end 200.
    uint32_t start, end;
};

// The grammar the table pins down. A lone "N" is one base. "N-M" is a range. "N+L" is L bases, so
// "100+50" gives 99..149. A trailing "-" or "+", or no coordinates at all, runs to kEnd. A sum
// past the top clamps to kEnd instead of wrapping: 4294967294 + 10 becomes kEnd. The name ends at
// the last colon, so names like "HLA-A*01:01:01:01" keep their colons. For NO_COOR any coordinates
// are ignored, but "NO" is an ordinary name. A start of 0, an end below the start and a length of
// 0 are all rejected.
TEST(IntervalString, ParsesTheTable) {
    const StringCase cases[] = {
        {"chr1", true, "chr1", 0, kEnd},
        {"chr1:", true, "chr1", 0, kEnd},
        {"chr1:100", true, "chr1", 99, 100},
        {"chr1:100-200", true, "chr1", 99, 200},
        {"chr1:100+50", true, "chr1", 99, 149},
        {"chr1:100-", true, "chr1", 99, kEnd},
        {"chr1:100+", true, "chr1", 99, kEnd},
        {"chr1:5-5", true, "chr1", 4, 5},
        {"chr1:1-10abc", true, "chr1", 0, 10},
        {"chr1:4294967295+10", true, "chr1", 4294967294u, kEnd},
        {"HLA-A*01:01:01:01:100-200", true, "HLA-A*01:01:01:01", 99, 200},
        {"chrUn-x:10-20", true, "chrUn-x", 9, 20},
        {"NO_COOR", true, "NO_COOR", 0, kEnd},
        {"NO_COOR:1-100", true, "NO_COOR", 0, kEnd},
        {"NO_COOR:junk", true, "NO_COOR", 0, kEnd},
        {"NO:1-100", true, "NO", 0, 100},
        {"chr1:0-10", false, "", 0, 0},
        {"chr1:10-5", false, "", 0, 0},
        {"chr1:5x9", false, "", 0, 0},
        {"chr1:abc", false, "", 0, 0},
        {"chr1:100+0", false, "", 0, 0},
        {"chr1:100 ", false, "", 0, 0},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The literal is copied so that parse gets a writable char buffer from text.data() instead
        // of a const string.
        std::string text = c.text;
        Interval iv{};
        ASSERT_EQ(iv.parse(text.data()), c.valid);
        // Rows marked invalid carry placeholder fields that are never checked.
        if (!c.valid) continue;
        EXPECT_STREQ(iv.contig, c.contig);
        EXPECT_EQ(iv.start, c.start);
        EXPECT_EQ(iv.end, c.end);
    }
}

// toString reverses the parse mapping by printing start + 1 and end. A whole-contig region still
// prints both numbers; NO_COOR is the only row printed bare. A name holding colons always gets
// coordinates appended, so the last colon still marks where the name ends.
TEST(IntervalString, PrintsOneBasedInclusive) {
    const struct {
        Interval iv;
        const char* text;
    } cases[] = {
        {{"chr1", 99, 200}, "chr1:100-200"},
        {{"chr1", 0, kEnd}, "chr1:1-4294967295"},
        {{"NO_COOR", 0, kEnd}, "NO_COOR"},
        {{"HLA-A*01:01", 0, 5}, "HLA-A*01:01:1-5"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.iv.toString(), c.text);

    // What toString prints parses back to the same region.
    std::string text = Interval{"HLA-A*01:01", 9, 20}.toString();
    Interval back{};
    // Parsing splits at the last colon, so the colons inside the name survive the round trip.
    ASSERT_TRUE(back.parse(text.data()));
    EXPECT_STREQ(back.contig, "HLA-A*01:01");
    EXPECT_EQ(back.start, 9u);
    EXPECT_EQ(back.end, 20u);
}

// The items are comma-separated. The empty item between ",," adds nothing, and neither does ":5",
// since only chr1 and chr2 become keys. Intervals are grouped by contig in input order, so
// chr1:20-30 is chr1's second entry, with start 19.
TEST(IntervalString, ShardOptionFillsMapAndStopsAtBadItem) {
    std::map<std::string, std::vector<Interval>> m;
    std::string text = "chr1:1-10,,chr2,:5,chr1:20-30";
    ASSERT_TRUE(parseIntervalStrings(text.data(), m));
    ASSERT_EQ(m.size(), 2u);
    ASSERT_EQ(m["chr1"].size(), 2u);
    EXPECT_EQ(m["chr1"][1].start, 19u);
    // These are pointer comparisons: each interval's contig points at its own map key's
    // characters, not at a copy.
    for (const auto& [name, v] : m)
        for (const Interval& iv : v) EXPECT_EQ(iv.contig, name.c_str());

    std::map<std::string, std::vector<Interval>> m2;
    // Parsing stops at the first bad item. chr3 has already been stored, chr4:0-1 fails because
    // its start is 0, and chr5 is never read.
    std::string bad = "chr3:5,chr4:0-1,chr5";
    // This captures what is written to stderr until finish() returns it, so the error message can
    // be checked.
    test::CaptureFd err(2);
    EXPECT_FALSE(parseIntervalStrings(bad.data(), m2));
    EXPECT_NE(err.finish().find("Failed to parse interval string chr4:0-1\n"), std::string::npos);
    EXPECT_EQ(m2.size(), 1u);  // chr3 stays, chr5 never reached
    EXPECT_EQ(m2.count("chr3"), 1u);
}

// Each contig's list is sorted and merged. [10,20) and [20,30) touch and become [10,30), and
// [45,46) lies inside [40,50). Empty intervals such as [5,5) are dropped.
TEST(IntervalString, MergeIntervalMap) {
    std::map<std::string, std::vector<Interval>> m;
    m["chr1"] = {{"chr1", 20, 30}, {"chr1", 10, 20}, {"chr1", 5, 5}, {"chr1", 40, 50}, {"chr1", 45, 46}};
    m["chr2"] = {};
    m["chr3"] = {{"chr3", 7, 7}};
    EXPECT_EQ(mergeIntervalMap(m), 2u);
    // A key whose vector was already empty is erased. chr3 loses its only interval during the
    // merge, yet it stays as an empty entry.
    EXPECT_EQ(m.count("chr2"), 0u);
    ASSERT_EQ(m.count("chr3"), 1u);
    EXPECT_TRUE(m["chr3"].empty());
    ASSERT_EQ(m["chr1"].size(), 2u);
    EXPECT_EQ(m["chr1"][0].start, 10u);
    EXPECT_EQ(m["chr1"][0].end, 30u);
    EXPECT_EQ(m["chr1"][1].start, 40u);
    EXPECT_EQ(m["chr1"][1].end, 50u);
}

// Region is a comparable snapshot of one target. operator<< lets gtest print the regions when a
// comparison fails.
struct Region {
    uint32_t start, end;
    std::string name;
    bool operator==(const Region& o) const {
        return start == o.start && end == o.end && name == o.name;
    }
};
std::ostream& operator<<(std::ostream& os, const Region& r) {
    return os << "[" << r.start << "," << r.end << " " << r.name << ")";
}

// One contig "c" holding `regions`, in the given order.
IntervalList listOf(const std::vector<Region>& regions) {
    IntervalList list;
    // The single map key "c" holds the name characters. A std::map node does not move, so
    // contigs[0].name and every target's contig pointer stay valid for as long as the list lives.
    list.contigIndex.emplace("c", 0);
    list.contigs.push_back({list.contigIndex.begin()->first.c_str(), 0, kEnd});
    list.targets.resize(1);
    for (const Region& r : regions)
        list.targets[0].push_back({list.contigs[0].name, r.start, r.end, false, r.name});
    return list;
}

std::vector<Region> regionsOf(const IntervalList& list) {
    std::vector<Region> out;
    // Only contig 0 is read; that is the one listOf fills.
    for (const auto& t : list.targets[0]) out.push_back({t.start, t.end, t.name});
    return out;
}

// The expected outputs, traced. Pad moves each edge by arg, clamps at 0 and kEnd, and leaves empty
// regions alone; a negative pad may leave start above end, as [8,7) shows. Split makes length/arg
// equal pieces, rounded down, with the last piece taking the remainder: 250/100 gives 2 pieces of
// 125, 199/100 gives 1 piece, and 35/10 gives 3 pieces, 11 + 11 + 13. Split also names the pieces
// "_0", "_1" and so on.
TEST(IntervalList, PadSplitCutAndMerge) {
    enum Op { kPad, kSplit, kCut, kMerge };
    const struct {
        const char* what;
        Op op;
        int arg;
        std::vector<Region> in, out;
    } cases[] = {
        {"pad widens, clipped at 0", kPad, 10, {{5, 10, ""}}, {{0, 20, ""}}},
        {"pad keeps the contig end", kPad, 10, {{0, kEnd, ""}}, {{0, kEnd, ""}}},
        {"pad near the contig end", kPad, 10, {{100, kEnd - 5, ""}}, {{90, kEnd, ""}}},
        {"pad skips empty regions", kPad, 10, {{50, 50, ""}}, {{50, 50, ""}}},
        {"negative pad shrinks", kPad, -3, {{5, 10, ""}}, {{8, 7, ""}}},
        {"negative pad below 0", kPad, -30, {{5, 10, ""}}, {{35, 0, ""}}},
        {"split 250 by 100", kSplit, 100, {{0, 250, ""}}, {{0, 125, ""}, {125, 250, ""}}},
        {"split 200 by 100", kSplit, 100, {{0, 200, ""}}, {{0, 100, ""}, {100, 200, ""}}},
        {"split keeps 199", kSplit, 100, {{0, 199, ""}}, {{0, 199, ""}}},
        {"split names pieces", kSplit, 10, {{0, 35, "exon"}, {40, 45, "x"}},
         {{0, 11, "exon_0"}, {11, 22, "exon_1"}, {22, 35, "exon_2"}, {40, 45, "x"}}},
        {"split by 0 changes nothing", kSplit, 0, {{0, 35, ""}}, {{0, 35, ""}}},
        {"cut overlap at midpoint", kCut, 0, {{0, 100, ""}, {90, 200, ""}}, {{0, 95, ""}, {95, 200, ""}}},
        {"cut sees earlier change", kCut, 0, {{0, 100, ""}, {50, 60, ""}, {58, 70, ""}},
         {{0, 75, ""}, {75, 59, ""}, {59, 70, ""}}},
        {"merge joins names", kMerge, 0, {{15, 30, "b"}, {10, 20, "a"}}, {{10, 30, "a|b"}}},
        {"merge touching", kMerge, 0, {{20, 30, ""}, {10, 20, ""}}, {{10, 30, ""}}},
        {"merge unnamed first", kMerge, 0, {{10, 20, ""}, {12, 14, "b"}, {13, 40, "c"}}, {{10, 40, "b|c"}}},
        {"merge drops empty", kMerge, 0, {{8, 7, ""}, {50, 60, ""}, {1, 1, "e"}}, {{50, 60, ""}}},
        {"merge keeps gaps", kMerge, 0, {{30, 40, ""}, {10, 20, ""}}, {{10, 20, ""}, {30, 40, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IntervalList list = listOf(c.in);
        switch (c.op) {
            case kPad: list.pad(c.arg); break;
            // An arg of 0 means no split.
            case kSplit: list.split(static_cast<unsigned>(c.arg)); break;
            // Each overlap is cut at (next start + current end) / 2, using values already changed.
            // [0,100) and [50,60) are cut at 75; the second region, now [75,60), and [58,70) are
            // then cut at 59, which leaves [75,59) in place.
            case kCut: list.splitOverlapsAtMidpoint(); break;
            // Regions are sorted by start. Overlapping or touching regions join, with their
            // non-empty names joined by "|" in sorted order. Regions with start >= end are dropped
            // even when named.
            case kMerge: list.sortAndMerge(); break;
        }
        EXPECT_EQ(regionsOf(list), c.out);
    }
}

// Contigs are added in first-seen order with length kEnd. Targets keep the input order, so chr2:5
// (start 4) comes second.
TEST(IntervalList, ParseAddsRegionsAndContigs) {
    IntervalList list;
    ASSERT_TRUE(list.parse("chr2:10-20,chr1,,chr2:5,NO_COOR"));
    ASSERT_EQ(list.contigs.size(), 3u);
    EXPECT_STREQ(list.contigs[0].name, "chr2");
    EXPECT_STREQ(list.contigs[2].name, "NO_COOR");
    EXPECT_EQ(list.contigs[1].length, kEnd);
    ASSERT_EQ(list.targets[0].size(), 2u);
    EXPECT_EQ(list.targets[0][1].start, 4u);
    EXPECT_EQ(list.targets[0][0].contig, list.contigs[0].name);

    test::CaptureFd err(2);
    // Contigs added before the bad item (chr3) remain in the list; chr4, which comes after it, is
    // never reached.
    EXPECT_FALSE(list.parse("chr3,chr1:7-3,chr4"));
    EXPECT_NE(err.finish().find("Failed to parse interval string chr1:7-3\n"), std::string::npos);
    EXPECT_EQ(list.contigIndex.count("chr3"), 1u);
    EXPECT_EQ(list.contigIndex.count("chr4"), 0u);

    // Only files of the "@SQ"-style and BED formats carry targets.
    std::map<std::string, std::vector<IntervalList::Target>> targets;
    EXPECT_FALSE(list.getTargets(targets));
    std::map<std::string, std::vector<Interval>> m;
    // The map holds chr3 from the failed call as well, which makes 4 keys.
    list.toMap(m);
    EXPECT_EQ(m.size(), 4u);
    EXPECT_EQ(m["chr2"].size(), 2u);
}

// checkContigs returns 1 when the contigs agree, -1 with a message when a size differs, and 0 when
// a contig is missing from the reference. chr1 still has length kEnd against 1000 and is not
// reported, so a kEnd length is not compared.
TEST(IntervalList, CheckContigsAgainstReference) {
    IntervalList list;
    ASSERT_TRUE(list.parse("chr1,chr2"));
    list.contigs[1].length = 500;  // as if a header had given it
    std::vector<Contig> ref = {{"chr1", 0, 1000}, {"chr2", 0, 500}};
    EXPECT_EQ(list.checkContigs(ref), 1);

    ref[1].length = 600;
    test::CaptureFd err(2);
    EXPECT_EQ(list.checkContigs(ref), -1);
    EXPECT_NE(err.finish().find("Contig chr2 from the interval list has an unexpected size 500 != 600\n"),
              std::string::npos);

    std::vector<Contig> partial = {{"chr2", 0, 500}};
    EXPECT_EQ(list.checkContigs(partial), 0);
}

// Moving a std::map keeps its nodes, so the name pointers taken from the keys still refer to the
// moved list's own keys.
TEST(IntervalList, MovePreservesNames) {
    IntervalList list;
    ASSERT_TRUE(list.parse("chrA:1-5"));
    IntervalList moved(std::move(list));
    EXPECT_STREQ(moved.contigs[0].name, "chrA");
    EXPECT_EQ(moved.targets[0][0].contig, moved.contigIndex.begin()->first.c_str());
}

}  // namespace
}  // namespace talvoren
