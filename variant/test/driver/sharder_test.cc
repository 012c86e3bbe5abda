// The shard scheduler on its own: cutting, traverse groups, steal policies,
// and merge order under any completion order.
#include "driver/sharder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "readdata/interval.h"

namespace talvoren {
namespace {

// Contig names used in piece() calls; they are compared as strings through Cut, so the expected
// tables can spell them as kA and kB.
const char* const kA = "chrA";
const char* const kB = "chrB";

// Builds a piece with only contig, span and region set; index stays at its default, and the
// Sharder numbers shards itself, in the order it cuts them, starting at 0.
Shard piece(const char* contig, Locus start, Locus end, int region) {
    Shard s;
    s.contig = contig;
    s.start = start;
    s.end = end;
    s.region = region;
    return s;
}

using Cut = std::tuple<std::string, Locus, Locus, int, int>;  // contig, start, end, region, index
// Turns a shard into a tuple so EXPECT_EQ compares all five fields at once and prints them on
// failure.
Cut cut_of(const Shard& s) { return Cut(s.contig, s.start, s.end, s.region, s.index); }

// Defaults for make(); each test changes only the fields it cares about, for example the throttle
// test lowers capacity to 1.
struct SharderConfig {
    int threads = 1;
    uint32_t shardSize = 1000000;
    int groupLength = 1, groupGap = 1, inter = 2, intra = 1;
    int capacity = 1000000;
    int64_t memory = int64_t(1) << 40;
};
// Passes the config positionally in the Sharder constructor's order, plus a final true, so
// reordering these arguments silently changes the meaning of every test.
std::unique_ptr<Sharder> make(const std::vector<Shard>& pieces, const SharderConfig& c = {}) {
    return std::make_unique<Sharder>(pieces, c.threads, c.shardSize, c.groupLength, c.groupGap, c.inter, c.intra,
                                     c.capacity, c.memory, true);
}

// Drains next() for one walker until it returns false; the vector is the hand-out order of the
// shards.
std::vector<Cut> hand_out(Sharder& s, int walker = 0) {
    std::vector<Cut> cuts;
    Shard out;
    while (s.next(out, walker)) cuts.push_back(cut_of(out));
    return cuts;
}

// With shardSize 1,000,000, the 2,500,000-base piece becomes [0,1M), [1M,2M), [2M,2.5M) with
// indices 0 to 2. The unplaced piece is handed out first and takes index 0 even though its region
// is 2. A zero-length piece (7 to 7) still yields one shard, and no pieces yield no shards.
TEST(Sharder, CutsPiecesAndPutsUnplacedReadsFirst) {
    // The unplaced piece's contig is kNoCoor, which the expected cuts spell as "NO_COOR".
    const char* noCoor = kNoCoor;
    struct Case {
        std::vector<Shard> pieces;
        std::vector<Cut> cuts;
    };
    const Case cases[] = {
        {{piece(kA, 0, 2500000, 0)},
         {{kA, 0, 1000000, 0, 0}, {kA, 1000000, 2000000, 0, 1}, {kA, 2000000, 2500000, 0, 2}}},
        {{piece(kA, 0, 1500000, 0), piece(kB, 100, 200, 1), piece(noCoor, 0, 0, 2)},
         {{"NO_COOR", 0, 0, 2, 0}, {kA, 0, 1000000, 0, 1}, {kA, 1000000, 1500000, 0, 2}, {kB, 100, 200, 1, 3}}},
        {{piece(noCoor, 0, 0, 0)}, {{"NO_COOR", 0, 0, 0, 0}}},
        {{piece(kA, 7, 7, 0), piece(kB, 0, 5, 1)}, {{kA, 7, 7, 0, 0}, {kB, 0, 5, 1, 1}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        auto s = make(c.pieces);
        EXPECT_EQ(hand_out(*s), c.cuts);
        std::vector<Shard> shards;
        std::vector<std::vector<Algo::Result*>> results;
        // Only the empty case calls takeCompleted: with nothing cut there is nothing to merge, so
        // it must return false at once.
        if (c.pieces.empty()) EXPECT_FALSE(s->takeCompleted(shards, results));
    }
}

// Walkers finish shards in any order; the merge thread must see them in
// (region, index) order, the unplaced reads last, whatever the order.
TEST(Sharder, MergeOrderHoldsForEveryCompletionOrder) {
    // With shardSize 3, region 0 (10 bases) cuts into 3+3+3+1, region 1 (5 bases) into 3+2, region
    // 2 (7 bases) into 3+3+1, and the unplaced piece adds one shard of length 0.
    const std::vector<Shard> pieces = {piece(kA, 0, 10, 0), piece(kA, 20, 25, 1), piece(kB, 0, 7, 2),
                                       piece(kNoCoor, 0, 0, 3)};
    // Each seed gives a different, reproducible completion order through mt19937(seed).
    for (unsigned seed = 0; seed < 20; ++seed) {
        SharderConfig c;
        c.shardSize = 3;
        auto s = make(pieces, c);
        std::vector<Shard> cut;
        Shard out;
        while (s->next(out, 0)) cut.push_back(out);
        std::vector<Cut> merged;
        // The loop ends only when takeCompleted returns false, so the test relies on it waiting
        // for completions from the main thread and returning false only after every shard has been
        // handed to the merge.
        std::thread merger([&] {
            std::vector<Shard> shards;
            std::vector<std::vector<Algo::Result*>> results;
            while (s->takeCompleted(shards, results))
                for (size_t i = 0; i < shards.size(); ++i) {
                    merged.push_back(cut_of(shards[i]));
                    s->releaseMerged(0);
                }
        });
        std::vector<Shard> order = cut;
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        // Empty results are enough here, since only the shard order is checked.
        for (const Shard& sh : order) s->complete(sh, {}, 0, 0);
        merger.join();

        std::vector<Cut> expected;
        for (const Shard& sh : cut) expected.push_back(cut_of(sh));
        // The unplaced shard has index 0 but region 3, so sorting by (region, index) puts it after
        // chrB's shards in region 2; this is why the merge order differs from the cut order.
        std::sort(expected.begin(), expected.end(), [](const Cut& a, const Cut& b) {
            return std::make_pair(std::get<3>(a), std::get<4>(a)) < std::make_pair(std::get<3>(b), std::get<4>(b));
        });
        ASSERT_EQ(merged, expected) << "seed " << seed;
        EXPECT_EQ(std::get<0>(merged.back()), "NO_COOR");
        // basesDone sums the shard lengths: 10 + 5 + 7 = 22, and the unplaced shard adds nothing.
        EXPECT_EQ(s->basesDone, 10 + 5 + 7);
    }
}

// Five 1,000,000-base chrA shards come back in groups of at most two. chrB starts a new group
// because the contig changes, and the unplaced shard forms a group of its own ahead of all others.
TEST(Sharder, TraverseGroupsStopAtGapContigAndUnplacedReads) {
    SharderConfig c;
    c.threads = 2;
    c.groupLength = 3000000;
    c.groupGap = 0;
    auto s = make({piece(kA, 0, 5000000, 0), piece(kB, 0, 1000000, 1), piece(kNoCoor, 0, 0, 2)}, c);
    std::vector<Shard> queue;
    std::vector<std::vector<Cut>> groups;
    // nextGroup refills queue with the next group and returns false once every shard has been
    // grouped.
    while (s->nextGroup(queue)) {
        groups.emplace_back();
        for (const Shard& sh : queue) groups.back().push_back(cut_of(sh));
    }
    const std::vector<std::vector<Cut>> expected = {
        {{"NO_COOR", 0, 0, 2, 0}},
        {{kA, 0, 1000000, 0, 1}, {kA, 1000000, 2000000, 0, 2}},
        {{kA, 2000000, 3000000, 0, 3}, {kA, 3000000, 4000000, 0, 4}},
        {{kA, 4000000, 5000000, 0, 5}},
        {{kB, 0, 1000000, 1, 6}},
    };
    EXPECT_EQ(groups, expected);
}

// Walker 0's queue is empty in every case, so any shard it gets was taken from another queue. With
// sizes {0,3,1}, inter 0 takes from queue 2 and inter 1 from queue 1, while intra 0 takes position
// 0 and intra 1 the last position (2 of 3). All-empty queues give nothing under every policy.
TEST(Sharder, StealPolicies) {
    struct Case {
        int inter, intra;
        std::vector<int> sizes;
        bool found;
        int victim;
        int position;  // taken from the victim's queue
    };
    const Case cases[] = {
        {0, 0, {0, 3, 1}, true, 2, 0}, {1, 0, {0, 3, 1}, true, 1, 0}, {1, 1, {0, 3, 1}, true, 1, 2},
        {0, 1, {0, 2, 2}, true, 1, 1}, {2, 0, {0, 0, 4}, true, 2, 0}, {0, 0, {0, 0, 0}, false, -1, 0},
        {1, 0, {0, 0, 0}, false, -1, 0}, {2, 2, {0, 0, 0}, false, -1, 0},
    };
    for (const Case& c : cases) {
        SharderConfig cfg;
        cfg.threads = 3;
        cfg.inter = c.inter;
        cfg.intra = c.intra;
        // No pieces, so the queues start empty and the loop below fills them by hand.
        auto s = make({}, cfg);
        int next = 0;
        // Each index encodes 100 * queue + position, so out.index 102 means queue 1, position 2.
        for (int q = 0; q < 3; ++q)
            for (int k = 0; k < c.sizes[q]; ++k) s->queues[q].push_back(piece(kA, 0, 1, 0)), s->queues[q].back().index = 100 * q + k;
        Shard out;
        ASSERT_EQ(s->next(out, 0), c.found) << c.inter << "/" << c.intra;
        if (c.found) EXPECT_EQ(out.index, 100 * c.victim + c.position) << c.inter << "/" << c.intra;
        (void)next;
    }
}

// With a capacity of 1, a walker ahead of the cursor waits until the merge has
// emptied the queue; the shard at the cursor is never held back.
TEST(Sharder, ThrottleHoldsWalkersAheadOfTheMerge) {
    // Shards of one base over four bases give exactly four shards, with indices 0 to 3.
    SharderConfig c;
    c.threads = 2;
    c.shardSize = 1;
    c.capacity = 1;
    auto s = make({piece(kA, 0, 4, 0)}, c);
    std::vector<Shard> cut;
    Shard out;
    while (s->next(out, 0)) cut.push_back(out);
    ASSERT_EQ(cut.size(), 4u);
    // Shards 2 and 3 finish first; shard 3 must wait (2 finished > capacity 1).
    s->complete(cut[2], {}, 0, 0);
    // Set by the late thread only after its complete() call returns, so it stays false while that
    // call is held.
    std::atomic<bool> released{false};
    std::thread late([&] {
        s->complete(cut[3], {}, 0, 0);
        released = true;
    });
    // Gives the late thread 50 ms in which it would have returned if it were not held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released);
    std::vector<Cut> merged;
    // Merging shards 0 and 1 advances the cursor, and releaseMerged makes room under the capacity
    // so the held complete(cut[3]) can return.
    std::thread merger([&] {
        std::vector<Shard> shards;
        std::vector<std::vector<Algo::Result*>> results;
        while (s->takeCompleted(shards, results))
            for (const Shard& sh : shards) {
                merged.push_back(cut_of(sh));
                s->releaseMerged(1024);
            }
    });
    // Completing 0 and 1 last makes the order of completion 2, 3, 0, 1, so the merge must reorder.
    s->complete(cut[0], {}, 0, 0);
    s->complete(cut[1], {}, 0, 0);
    late.join();
    merger.join();
    EXPECT_TRUE(released);
    ASSERT_EQ(merged.size(), 4u);
    // Despite that completion order, the merge sees indices 0, 1, 2, 3.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::get<4>(merged[i]), i);
}

}  // namespace
}  // namespace talvoren
