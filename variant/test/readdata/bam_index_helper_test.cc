/*
 * Tests BamIndexHelper, which builds BAI bins, linear windows and per-contig metadata one record
 * at a time. add takes a contig, reference begin and end, flags and a virtual offset. It returns 0
 * for an indexed record, -1 for the first record without coordinate and -2 for a record beyond the
 * coordinate range, and it throws on unsorted input. finish completes the tables up to an end
 * offset. Shard helpers fed shard-relative offsets are merged back with merge or mergeContig into
 * tables equal to one helper's.
 */
#include "readdata/bam_index_helper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/exception.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using Chunks = std::vector<IndexChunk>;
// Marks a linear window that has no record yet. finish fills such entries, and merge writes this
// value where the source window holds 0.
constexpr uint64_t kHole = UINT64_MAX;

// One record as add takes it: contig, reference begin and end, flags and virtual offset.
struct Rec {
    int tid;
    uint32_t beg, end;
    uint32_t flag;
    uint64_t offset;
};

TEST(BamIndexHelper, ChunksLinearAndMetadata) {
    BamIndex idx("x.bai", 2);
    auto b = std::make_unique<BamIndexHelper>(0, 2, 1000, 0, idx.bins.data(), idx.linear.data());
    b->nNoCoorOut = &idx.n_no_coor;
    // Records a and the unmapped b share bin 4681, which covers [0, 16384). Their chunk runs from
    // a's offset to 1200, where c opens bin 4682.
    EXPECT_EQ(b->add(0, 100, 200, 0, 1000, "a"), 0);
    EXPECT_EQ(b->add(0, 200, 300, BAM_FUNMAP, 1100, "b"), 0);
    EXPECT_EQ(b->add(0, 20000, 20100, 0, 1200, "c"), 0);
    EXPECT_EQ(idx.bins[0].at(4681), (Chunks{{1000, 1200}}));
    // A record of contig 1 closes contig 0 and its metadata.
    EXPECT_EQ(b->add(1, 5, 6, 0, 1300, "d"), 0);
    EXPECT_EQ(idx.bins[0].at(4682), (Chunks{{1200, 1300}}));
    // The metadata bin holds the contig's first and end offsets, then its mapped and unmapped
    // counts, here 2 and 1.
    EXPECT_EQ(idx.bins[0].at(kBamMaxBin), (Chunks{{1000, 1300}, {2, 1}}));
    // The first record without coordinate closes the placed part; later ones are only counted.
    EXPECT_EQ(b->add(-1, 0, 0, BAM_FUNMAP, 1400, "u1"), -1);
    EXPECT_EQ(b->add(-1, 0, 0, BAM_FUNMAP, 1500, "u2"), 0);
    EXPECT_EQ(b->nNoCoor, 2u);
    // Contig 1 has one mapped record. u1 and u2 count toward no contig.
    EXPECT_EQ(idx.bins[1].at(kBamMaxBin), (Chunks{{1300, 1400}, {1, 0}}));
    b->finish(1600, false);
    EXPECT_EQ(idx.bins[1].at(4681), (Chunks{{1300, 1400}}));
    // Window 0 starts at a's offset, and window 1 (20000 / 16384) starts at c's.
    EXPECT_EQ(idx.linear[0], (BamLinearIndex{1000, 1200}));
    EXPECT_EQ(idx.linear[1], (BamLinearIndex{1300}));
    b.reset();  // hands its count of records without coordinate to the index
    EXPECT_EQ(idx.n_no_coor, 2u);
}

TEST(BamIndexHelper, FinishWithoutRecordsWithoutCoordinate) {
    BamIndex idx("x.bai", 1);
    {
        BamIndexHelper b(0, 1, 0x10000, 0, idx.bins.data(), idx.linear.data());
        // Both records lie in window 2 (40000 / 16384), so in bin 4683, and share one chunk that
        // finish closes at 0x20000.
        b.add(0, 40000, 40010, 0, 0x10000, "a");
        b.add(0, 40000, 40010, 0, 0x10020, "b");
        b.finish(0x20000, false);
    }
    EXPECT_EQ(idx.bins[0].at(4683), (Chunks{{0x10000, 0x20000}}));
    EXPECT_EQ(idx.bins[0].at(kBamMaxBin), (Chunks{{0x10000, 0x20000}, {2, 0}}));
    // Windows before the first record are completed with 0.
    EXPECT_EQ(idx.linear[0], (BamLinearIndex{0, 0, 0x10000}));
}

TEST(BamIndexHelper, Completion) {
    BamIndexHelper b(0, 1, 0);
    b.linear[0] = {kHole, kHole, 500, kHole, 700};
    b.bins[0][4681] = {{0x10000, 0x10020}, {0x10020, 0x20010}, {0x30000, 0x30010}};
    b.bins[0][4682] = {{0x10000, 0x10020}, {0x20000, 0x20010}};
    b.bins[0][kBamMaxBin] = {{0x10000, 0x10020}, {0x10020, 0x10030}};
    b.finish(kHole, false);
    // Leading empty windows become 0, and the hole at window 3 copies 500 from window 2.
    EXPECT_EQ(b.linear[0], (BamLinearIndex{0, 0, 500, 500, 700}));
    // The chunks touching at 0x10020 merge, while the gaps up to 0x20000 and 0x30000 keep the
    // other chunks apart.
    EXPECT_EQ(b.bins[0][4681], (Chunks{{0x10000, 0x20010}, {0x30000, 0x30010}}));
    EXPECT_EQ(b.bins[0][4682], (Chunks{{0x10000, 0x10020}, {0x20000, 0x20010}}));
    // The metadata bin is left unmerged even though its pairs touch, because its second pair holds
    // counts, not offsets.
    EXPECT_EQ(b.bins[0][kBamMaxBin], (Chunks{{0x10000, 0x10020}, {0x10020, 0x10030}}));
}

TEST(BamIndexHelper, RejectsUnindexableAndUnsortedRecords) {
    BamIndexHelper b(0, 8, 0);
    b.add(5, 100, 200, 0, 10, "first");
    {
        test::CaptureFd err(2);
        // far is 2^29 + 2^14, beyond the coordinate range. The message prints begin + 1 (536887296
        // + 1) and the end as given (536887306).
        const uint32_t far = (1u << 29) + (1u << 14);
        EXPECT_EQ(b.add(5, far, far + 10, 0, 20, "far"), -2);
        EXPECT_EQ(err.finish(), "Error: Read far with refID 5 alignments (536887297, 536887306) are out of range "
                                "for bam index\n");
    }
    // A rejected record leaves the last position, the last offset and the mapped count as the
    // first record set them.
    EXPECT_EQ(b.lastPos, 100);
    EXPECT_EQ(b.lastOff, 10u);
    EXPECT_EQ(b.nMapped, 1u);

    struct Case {
        int tid;
        uint32_t beg;
        const char* message;
    } cases[] = {
        {2, 300, "Error: Read r is not sorted: refID 5 > refID 2\n"},
        {5, 50, "Error: Read r is not sorted: 100 > 50 on refID 5\n"},
        {9, 500, "Error: Read r has refID 9 outside the indexed contigs\n"},
    };
    // With eight contigs, refID 9 is outside the range. Each case must throw RuntimeError with
    // exactly this message; reaching ADD_FAILURE means it did not throw.
    for (const Case& c : cases) {
        try {
            b.add(c.tid, c.beg, c.beg + 10, 0, 30, "r");
            ADD_FAILURE() << c.message;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(b.add(-1, 0, 0, BAM_FUNMAP, 40, "u"), -1);
    // Once a record without coordinate has been added, any placed record throws.
    EXPECT_THROW(b.add(6, 0, 10, 0, 50, "late"), RuntimeError);
}

TEST(BamIndexHelper, MetadataCanBeDisabled) {
    // The variable stays set through construction, the adds and finish. It removes every contig's
    // metadata bin while ordinary bins remain.
    setenv("disable_bam_max_bin", "1", 1);
    BamIndexHelper b(0, 2, 0);
    b.add(0, 10, 20, 0, 100, "a");
    b.add(1, 10, 20, 0, 200, "b");
    b.finish(300, false);
    unsetenv("disable_bam_max_bin");
    EXPECT_EQ(b.bins[0].count(kBamMaxBin), 0u);
    EXPECT_EQ(b.bins[1].count(kBamMaxBin), 0u);
    EXPECT_EQ(b.bins[1].at(4681), (Chunks{{200, 300}}));
}

// Records over two contigs with virtual offsets in blocks of 20 records.
std::vector<Rec> make_records() {
    std::vector<Rec> recs;
    uint32_t state = 17, pos = 0;
    int tid = 0;
    for (int i = 0; i < 500; ++i) {
        // Contig 1 starts at record 300, and positions grow again from 0.
        if (i == 300) tid = 1, pos = 0;
        state = state * 1664525u + 1013904223u;
        pos += (state >> 10) % 400;
        // One record in 13 is 40000 bases long and crosses several 16384-base windows; the rest
        // are 100 bases.
        const uint32_t len = (state >> 20) % 13 == 0 ? 40000 : 100;
        // The block number 1 + i / 20 goes in the upper bits and 100 * (i % 20) within the block,
        // so record 45 gets (3 << 16) | 500.
        const uint64_t offset = (uint64_t(1 + i / 20) << 16) | uint64_t(100 * (i % 20));
        // One record in 9 is unmapped.
        recs.push_back({tid, pos, pos + len, (state >> 5) % 9 == 0 ? uint32_t(BAM_FUNMAP) : 0u, offset});
    }
    return recs;
}

TEST(BamIndexHelper, MergedShardsEqualOneBuilder) {
    const std::vector<Rec> recs = make_records();
    // Record 499 lies in block 25, so the file ends at the start of block 26.
    const uint64_t fileEnd = uint64_t(1 + 500 / 20) << 16;
    BamIndex whole("whole.bai", 2);
    {
        BamIndexHelper b(0, 2, recs[0].offset, 0, whole.bins.data(), whole.linear.data());
        for (const Rec& r : recs) ASSERT_EQ(b.add(r.tid, r.beg, r.end, r.flag, r.offset, "r"), 0);
        b.finish(fileEnd, false);
    }

    // Shards start at block boundaries; each builder sees offsets relative to its shard.
    const int cuts[] = {0, 100, 240, 300, 420, 500};
    BamIndex merged("merged.bai", 2);
    {
        BamIndexHelper main(0, 2, recs[0].offset, 0, merged.bins.data(), merged.linear.data());
        // Each cut is a multiple of 20, so each shard begins at offset 0 of a block. 300 is where
        // contig 1 starts, so no shard spans two contigs.
        for (int s = 0; s + 1 < int(sizeof cuts / sizeof cuts[0]); ++s) {
            const uint64_t start = recs[cuts[s]].offset;
            const uint64_t end = cuts[s + 1] < 500 ? recs[cuts[s + 1]].offset : fileEnd;
            const int tid = recs[cuts[s]].tid;
            // A shard covers one contig. beg >> 14 << 14 rounds its first position down to the
            // start of its 16384-base window, so 20000 gives 16384.
            BamIndexHelper shard(tid, 1, 0, int32_t(recs[cuts[s]].beg >> 14 << 14));
            for (int i = cuts[s]; i < cuts[s + 1]; ++i)
                ASSERT_EQ(shard.add(tid, recs[i].beg, recs[i].end, recs[i].flag, recs[i].offset - start, "r"), 0);
            shard.finish(end - start, true);
            // start turns the shard's relative offsets back into file offsets.
            main.mergeContig(shard, tid, start, true);
        }
        main.finish(fileEnd, false);
    }
    EXPECT_EQ(merged.bins, whole.bins);
    EXPECT_EQ(merged.linear, whole.linear);
}

TEST(BamIndexHelper, MergeWholeBuilderAndOrder) {
    const std::vector<Rec> recs = make_records();
    BamIndexHelper part(0, 2, recs[0].offset);
    for (const Rec& r : recs) part.add(r.tid, r.beg, r.end, r.flag, r.offset, "r");
    part.add(-1, 0, 0, BAM_FUNMAP, 0x1a0000, "u");
    part.add(-1, 0, 0, BAM_FUNMAP, 0x1a0100, "u");
    part.finish(0x1b0000, false);

    const uint64_t shift = 0x50000;
    BamIndexHelper main(0, 2, 0);
    main.merge(part, shift);
    EXPECT_EQ(main.nNoCoor, 2u);
    EXPECT_EQ(main.noCoorOff, 0x1a0000 + shift);
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(main.bins[c].size(), part.bins[c].size());
        for (const auto& [bin, chunks] : part.bins[c]) {
            Chunks want = chunks;
            // Every chunk is shifted except the count pair that follows the first chunk in the
            // metadata bin.
            for (size_t k = 0; k < want.size() && !(bin == kBamMaxBin && k > 0); ++k) {
                want[k].begin += shift;
                want[k].end += shift;
            }
            EXPECT_EQ(main.bins[c][bin], want) << c << " " << bin;
        }
        for (size_t w = 0; w < part.linear[c].size(); ++w)
            EXPECT_EQ(main.linear[c][w], part.linear[c][w] ? part.linear[c][w] + shift : kHole);
    }

    BamIndexHelper later(1, 1, 0);
    later.add(1, 10, 20, 0, 10, "x");
    BamIndexHelper earlier(0, 1, 0);
    earlier.add(0, 10, 20, 0, 10, "y");
    BamIndexHelper dst(0, 2, 0);
    dst.mergeContig(later, 1, 0, true);
    try {
        // Contig 0 arriving after contig 1 breaks contig order, so this throws.
        dst.mergeContig(earlier, 0, 0, true);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: Reads are not sorted: refID 1 > refID 0\n");
    }
    BamIndexHelper before(1, 1, 0);
    before.add(1, 5, 20, 0, 10, "z");
    // A record at 5 after one at 10 on the same contig also throws.
    EXPECT_THROW(dst.mergeContig(before, 1, 0, true), RuntimeError);
}

}  // namespace
}  // namespace talvoren
