// The linear ".idx" index: building, appending shard parts, coarsening, the
// file layout (golden bytes) and loading.
#include "readdata/linear_index.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/index_test_util.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using test::Bytes;
using test::feed;
using test::Rec;

// Both 64-bit header fields hold this value for a data file that does not exist. In LoadFailures
// the first field holds the data file's size and is checked on load.
constexpr int64_t kUnknown = 4294967295LL;

// The golden files below are of type 1, the default of an unset VCF_INDEX_TYPE.
#define SKIP_UNLESS_TYPE1()                                                            \
    if (getenv("VCF_INDEX_TYPE")) GTEST_SKIP() << "VCF_INDEX_TYPE is set"

// Lengths go into the header dictionary; chr2's 250000 is long enough for the query loop in
// SavedIndexLoadsAndAnswersQueriesAlike.
std::vector<Contig> twoContigs() { return {{"chr1", 0, 1000}, {"chr2", 0, 250000}}; }

// Header of a ".idx" file written for a data file that does not exist.
Bytes header(const std::string& dataPath, const std::vector<Contig>& contigs, int type = 1) {
    // Layout: magic, type, a constant 3, the data path, two 64-bit fields, an empty string and a
    // 0. Then comes the contig count, and for each contig "DICT:" plus the name and its length as
    // decimal text.
    Bytes b;
    b.i32(0x58444954).i32(type).i32(3).str(dataPath).i64(kUnknown).i64(kUnknown).str("").i32(0);
    b.i32(int32_t(contigs.size()));
    for (const Contig& c : contigs) b.str(std::string("DICT:") + c.name).str(std::to_string(c.length));
    return b;
}

// The bin width is 8000 and the data begins at 500. The records at 100 and 200 fall in bin 0,
// which keeps 500, the start of the first record. The record at 30000 falls in bin 3 and starts at
// 600, where the previous record ended. The empty bins 1 and 2 repeat the next stored offset, and
// done() appends the end offset 650.
TEST(LinearChrIndex, BinsHoldTheOffsetOfTheFirstRecordStartingInThem) {
    LinearChrIndex ci(8000);
    ci.start(500);
    for (Rec r : std::vector<Rec>{{100, 101, 550}, {200, 201, 600}, {30000, 30001, 650}}) ci.add(r.s, r.e, r.end);
    EXPECT_EQ(ci.origin, 0);
    EXPECT_EQ(ci.offsets, (std::vector<off_t>{500, 600, 600, 600}));
    ci.done();
    EXPECT_EQ(ci.offsets, (std::vector<off_t>{500, 600, 600, 600, 650}));
    EXPECT_EQ(ci.count, 3);
}

TEST(LinearIndex, GoldenFiles) {
    SKIP_UNLESS_TYPE1();
    test::TempDir dir;
    const std::string data = dir.file("absent.vcf");
    struct Case {
        const char* what;
        std::vector<Rec> chr2;  // records of chr2; none: no contig index
        std::string blocks;     // expected bytes after the header
    } cases[] = {
        {"no contig index: header, dictionary and a count of 0", {}, Bytes().i32(0).data()},
        {"a single record at 20000: origin 2, the bins below repeat its offset",
         {{20000, 20003, 1234}},
         Bytes().i32(1).str("chr2").i32(8000).i32(3).i32(3).i32(0).i32(1)
             .i64(1000).i64(1000).i64(1000).i64(1234).data()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A partial output's index: saved without coarsening.
        LinearIndex index(GenomeIndex::Param{"vcf", true, false, false});
        index.setContigs(twoContigs());
        if (!c.chr2.empty()) {
            auto* ci = index.newContigIndex("chr2");
            feed(*ci, 1000, c.chr2);
            index.addContigIndex(ci);
        }
        ASSERT_TRUE(index.save(data.c_str()));
        EXPECT_EQ(test::read_file(data + ".idx"), header(data, twoContigs()).data() + c.blocks);
    }
}

// chrX is added first but is not in the list, so it is written after chr1 and enters the
// dictionary with length 0.
TEST(LinearIndex, ContigNotInTheListIsSavedAfterTheOthers) {
    SKIP_UNLESS_TYPE1();
    test::TempDir dir;
    const std::string data = dir.file("absent.vcf");
    LinearIndex index(GenomeIndex::Param{"vcf", true, false, false});
    index.setContigs({{"chr1", 0, 1000}});
    for (const char* name : {"chrX", "chr1"}) {
        auto* ci = index.newContigIndex(name);
        feed(*ci, 0, {});
        index.addContigIndex(ci);
    }
    ASSERT_TRUE(index.save(data.c_str()));
    std::vector<Contig> listed{{"chr1", 0, 1000}, {"chrX", 0, 0}};
    Bytes blocks;
    blocks.i32(2);
    for (const char* name : {"chr1", "chrX"}) blocks.str(name).i32(8000).i32(0).i32(0).i32(0).i32(0).i64(0);
    EXPECT_EQ(test::read_file(data + ".idx"), header(data, listed).data() + blocks.data());
}

// The returned chunk always ends at the contig's end offset, 400. It starts at the bin of begin
// minus the longest record; with a longest record of 1, 24001 maps to bin 3 and offset 300. Bin 4
// equals the stored count and gives an empty chunk; bin 5 finds nothing.
TEST(LinearChrIndex, Query) {
    LinearChrIndex ci(8000);
    // Bins 1 to 3 stored (origin 1), then the end offset.
    feed(ci, 100, {{8000, 8001, 200}, {16000, 16001, 300}, {24000, 24001, 400}});
    ASSERT_EQ(ci.origin, 1);
    struct Case {
        uint32_t begin;
        bool found;
        Chunk chunk;
    } cases[] = {
        {0, true, {100, 400}},       // below origin: from the first stored bin
        {16500, true, {200, 400}},   // bin 2
        {24001, true, {300, 400}},   // bin 3, the last stored bin (begin - longest in it)
        {32001, true, {400, 400}},   // bin 4 = n: the empty chunk at the end
        {40001, false, {}},          // beyond
    };
    for (const Case& c : cases) {
        std::vector<Chunk> chunks;
        EXPECT_EQ(ci.query(c.begin, c.begin + 1, chunks), c.found) << c.begin;
        if (c.found) {
            EXPECT_EQ(chunks, std::vector<Chunk>{c.chunk}) << c.begin;
        }
    }
    // A record 10,000 bases long makes queries start at the bin of begin - 10,000.
    LinearChrIndex wide(8000);
    feed(wide, 0, {{100, 10100, 10}, {8100, 8101, 20}, {16100, 16101, 30}, {24100, 24101, 40}});
    std::vector<Chunk> chunks;
    // With a longest record of 10000, 24500 - 10000 = 14500, which is in bin 1, whose offset is
    // 10.
    ASSERT_TRUE(wide.query(24500, 24501, chunks));
    EXPECT_EQ(chunks, (std::vector<Chunk>{{10, 40}}));
}

// The evenly built index has offsets 0 to 10000 in steps of 1000. A threshold of 0, or bins 128000
// wide, leave it unchanged. With threshold 3, three bins join into one: the width becomes 24000
// and bins 0, 3, 6 and 9 are kept, plus the end. Threshold 100 makes a single bin 800000 wide.
TEST(LinearChrIndex, Optimize) {
    auto evenly = [](int width) {
        // 10 records, one per bin, 1,000 bytes each.
        LinearChrIndex ci(width);
        std::vector<Rec> recs;
        for (int i = 0; i < 10; ++i) recs.push_back({uint32_t(i * width), uint32_t(i * width + 1), (i + 1) * 1000});
        feed(ci, 0, recs);
        return ci;
    };
    struct Case {
        const char* what;
        int width;
        double threshold;
        std::vector<off_t> offsets;
        int binWidth;
    } cases[] = {
        {"partial index (threshold 0)", 8000, 0, {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000}, 8000},
        {"GVCF width", 128000, 100, {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000}, 128000},
        {"factor 100: one bin", 8000, 100, {0, 10000}, 800000},
        {"factor 3", 8000, 3, {0, 3000, 6000, 9000, 10000}, 24000},
    };
    for (const Case& c : cases) {
        LinearChrIndex ci = evenly(c.width);
        ci.optimize(c.threshold);
        EXPECT_EQ(ci.offsets, c.offsets) << c.what;
        EXPECT_EQ(ci.binWidth, c.binWidth) << c.what;
    }
}

// Random records of one contig, with the offset just past each line.
std::vector<Rec> randomRecords(std::mt19937& rng, int n, off_t begin) {
    std::vector<Rec> recs;
    uint32_t pos = rng() % 5000;
    off_t off = begin;
    for (int i = 0; i < n; ++i) {
        pos += rng() % 3000;
        uint32_t len = 1 + (rng() % 7 == 0 ? rng() % 20000 : rng() % 5);
        off += 20 + rng() % 80;
        recs.push_back({pos, pos + len, off});
    }
    return recs;
}

// Splits the records into parts with part-local offsets (each part file starts
// at 0) and appends them to `whole` one after another, as the writer does.
void appendInParts(GenomeIndex::ContigIndex& whole, const GenomeIndex& index, const std::vector<Rec>& recs,
                   const std::vector<size_t>& cuts, off_t begin) {
    whole.start(begin);
    size_t from = 0;
    off_t partBase = begin;
    for (size_t k = 0; k <= cuts.size(); ++k) {
        size_t to = k < cuts.size() ? cuts[k] : recs.size();
        std::unique_ptr<GenomeIndex::ContigIndex> part(index.newContigIndex(whole.name.c_str()));
        part->start(0);
        for (size_t i = from; i < to; ++i) part->add(recs[i].s, recs[i].e, recs[i].end - partBase);
        part->done();
        if (part->count > 0) whole.add(*part, BlockMap());
        if (to > from) partBase = recs[to - 1].end;
        from = to;
    }
    whole.done();
}

TEST(LinearChrIndex, PartsAppendedEqualTheWhole) {
    LinearIndex index(GenomeIndex::Param{"vcf", false, false, false});
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<Rec> recs = randomRecords(rng, 200, 300);
        LinearChrIndex whole(8000), parts(8000);
        whole.name = parts.name = "chr1";
        feed(whole, 300, recs);
        std::vector<size_t> cuts;
        // Cuts rise by at least 1, and one at 0 leaves the first part empty.
        for (size_t c = rng() % 40; c < recs.size(); c += 1 + rng() % 60) cuts.push_back(c);
        appendInParts(parts, index, recs, cuts, 300);
        EXPECT_EQ(parts.offsets, whole.offsets) << round;
        EXPECT_EQ(parts.origin, whole.origin) << round;
        EXPECT_EQ(parts.count, whole.count);
        EXPECT_EQ(parts.longest, whole.longest);
        EXPECT_EQ(parts.end_offset, whole.end_offset);
    }
}

// Records are grouped 600 at a time, and the last group holds the rest.
TEST(IntervalTreeChrIndex, GroupsOf600) {
    struct Case {
        int records;
        std::vector<int> groupSizes;
    } cases[] = {{1200, {600, 600}}, {601, {600, 1}}, {1, {1}}};
    for (const Case& c : cases) {
        IntervalTreeChrIndex ci;
        std::vector<Rec> recs;
        for (int i = 0; i < c.records; ++i) recs.push_back({uint32_t(10 * i), uint32_t(10 * i + 5), 110 + 10 * i});
        feed(ci, 100, recs);
        std::vector<int> sizes;
        for (const auto& iv : ci.tree()) sizes.push_back(iv.count);
        EXPECT_EQ(sizes, c.groupSizes) << c.records;
    }
}

// The long record [100,10100) covers 5000, so its group is returned: from offset 0 to 150, the end
// of the group's last record.
TEST(IntervalTreeChrIndex, QueryFindsALongRecordEarlyInItsGroup) {
    IntervalTreeChrIndex ci;
    // One group: a 10,000-base record followed by short ones ending far before it.
    feed(ci, 0, {{100, 10100, 50}, {200, 201, 100}, {300, 301, 150}});
    std::vector<Chunk> chunks;
    EXPECT_TRUE(ci.query(5000, 5001, chunks));
    EXPECT_EQ(chunks, (std::vector<Chunk>{{0, 150}}));
}

// An index built with the second Param flag false is saved, loaded and queried at the same points.
// chr1 was never indexed, so loading gives it no contig index, while the dictionary still lists
// both contigs.
TEST(LinearIndex, SavedIndexLoadsAndAnswersQueriesAlike) {
    test::TempDir dir;
    const std::string data = dir.file("out.vcf");
    test::write_file(data, std::string(5000, 'x'));
    std::mt19937 rng(3);
    LinearIndex saved(GenomeIndex::Param{"vcf", false, false, false});
    saved.setContigs(twoContigs());
    auto* ci = saved.newContigIndex("chr2");
    feed(*ci, 10, randomRecords(rng, 40, 10));
    saved.addContigIndex(ci);
    ASSERT_TRUE(saved.save(data.c_str()));

    LinearIndex loaded(GenomeIndex::Param{});
    ASSERT_TRUE(loaded.load(data.c_str()));
    EXPECT_EQ(loaded.recordCount(), 40);
    ASSERT_EQ(loaded.contigs().size(), 2u);
    EXPECT_STREQ(loaded.contigs()[1].name, "chr2");
    EXPECT_EQ(loaded.contigs()[1].length, 250000u);
    EXPECT_EQ(loaded.getContigIndex("chr1"), nullptr);
    auto* lci = loaded.getContigIndex("chr2");
    ASSERT_NE(lci, nullptr);
    for (uint32_t b = 0; b < 140000; b += 7919) {
        std::vector<Chunk> a, l;
        EXPECT_EQ(ci->query(b, b + 100, a), lci->query(b, b + 100, l));
        EXPECT_EQ(a, l) << b;
    }
}

TEST(LinearIndex, IntervalOfSizeZeroIsDroppedOnReading) {
    test::TempDir dir;
    const std::string data = dir.file("absent.vcf");
    // Type 2 layout after the header: the contig count, then the name and interval count. Each
    // interval is start, end, a 64-bit offset and a 32-bit size.
    Bytes file = header(data, {}, 2);
    file.i32(1).str("chr1").i32(3);
    file.i32(1).i32(100).i64(0).i32(50);
    file.i32(200).i32(300).i64(50).i32(0);  // empty: dropped
    file.i32(400).i32(500).i64(50).i32(70);
    test::write_file(data + ".idx", file.data());
    LinearIndex index(GenomeIndex::Param{});
    ASSERT_TRUE(index.load(data.c_str()));
    auto* ci = dynamic_cast<IntervalTreeChrIndex*>(index.getContigIndex("chr1"));
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(ci->count, 2);
    EXPECT_EQ(ci->tree().size(), 2u);
    EXPECT_EQ(ci->start_offset, 0);
    // The end offset is 50 + 70 = 120, taken from the last interval kept.
    EXPECT_EQ(ci->end_offset, 120);
    std::vector<Chunk> chunks;
    EXPECT_TRUE(ci->query(450, 451, chunks));
    EXPECT_EQ(chunks, (std::vector<Chunk>{{50, 120}}));
}

// The good header is built for this 10-byte file, so the 11 in wrongSize fails the size check.
// Type 3 is rejected like a wrong magic. The last case replaces the final contig count 0 with 1
// and a name, and then ends the file.
TEST(LinearIndex, LoadFailures) {
    test::TempDir dir;
    const std::string data = dir.file("in.vcf");
    test::write_file(data, "0123456789");
    Bytes good;  // for a data file of 10 bytes
    good.i32(0x58444954).i32(1).i32(3).str(data).i64(10).i64(kUnknown).str("").i32(0).i32(0).i32(0);
    Bytes wrongSize;
    wrongSize.i32(0x58444954).i32(1).i32(3).str(data).i64(11).i64(kUnknown).str("").i32(0).i32(0).i32(0);
    struct Case {
        const char* what;
        bool present;
        std::string content;
        bool ok;
        std::string message;
    } cases[] = {
        {"valid", true, good.data(), true, ""},
        {"missing", false, "", false, "Failed to open index file " + data + ".idx: No such file or directory\n"},
        {"wrong magic", true, Bytes().i32(0x1234).i32(1).i32(3).str("").i64(0).i64(0).str("").i32(0).i32(0).data(), false,
         "File " + data + ".idx is not an index file\n"},
        {"type 3", true, Bytes().i32(0x58444954).i32(3).i32(3).str("").i64(0).i64(0).str("").i32(0).i32(0).data(),
         false, "File " + data + ".idx is not an index file\n"},
        {"truncated header", true, good.data().substr(0, 10), false,
         "Failed to load header from index file " + data + ".idx: file truncated\n"},
        {"size mismatch", true, wrongSize.data(), false, "File size mismatch in index header " + data + ".idx\n"},
        {"contig block cut short", true, good.data().substr(0, good.data().size() - 4) + Bytes().i32(1).str("c").data(),
         false, "Failed to load indices from index file " + data + ".idx: file truncated\n"},
    };
    for (const Case& c : cases) {
        // The file is removed first so that no case sees the previous case's file.
        unlink((data + ".idx").c_str());
        if (c.present) test::write_file(data + ".idx", c.content);
        LinearIndex index(GenomeIndex::Param{});
        test::CaptureFd err(2);
        bool ok = index.load(data.c_str());
        std::string text = err.finish();
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(text, c.message) << c.what;
    }
}

// Only a leading "2" selects type 2, and text after it, such as ":12:6", is ignored. An unset,
// empty or unknown value, "3" included, gives type 1.
TEST(LinearIndex, IndexTypeFromTheEnvironmentText) {
    struct Case {
        const char* text;
        int type;
    } cases[] = {{nullptr, 1}, {"1", 1}, {"2", 2}, {"2:12:6", 2}, {"3", 1}, {"abc", 1}, {"", 1}};
    for (const Case& c : cases) EXPECT_EQ(parseLinearIndexType(c.text), c.type) << (c.text ? c.text : "unset");
}

}  // namespace
}  // namespace talvoren
