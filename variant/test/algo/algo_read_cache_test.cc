#include "algo/algo_read_cache.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "readdata/BamHandle.h"
#include "readdata/bam_fixture.h"
#include "readdata/read.h"
#include "readdata/read_cache.h"
#include "readdata/read_filter.h"
#include "support/test_plugins.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Reads on chr1 (0-based [start, end)): spans [5,345), keep [10,50),
// drop [20,60), xrep [30,70), ins [60,60) (insertions only: no reference
// bases), late [400,440).
const char kSam[] =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:1000\n"
    "@RG\tID:g1\tSM:s1\n"
    "spans\t0\tchr1\t6\t60\t10M300N30M\t*\t0\t0\t*\t*\tRG:Z:g1\n"
    "keep\t0\tchr1\t11\t60\t40M\t*\t0\t0\t*\t*\tRG:Z:g1\n"
    "drop\t0\tchr1\t21\t60\t40M\t*\t0\t0\t*\t*\tRG:Z:g1\n"
    "xrep\t0\tchr1\t31\t60\t40M\t*\t0\t0\t*\t*\tRG:Z:g1\n"
    "ins\t0\tchr1\t61\t60\t40I\t*\t0\t0\t*\t*\tRG:Z:g1\n"
    "late\t0\tchr1\t401\t60\t40M\t*\t0\t0\t*\t*\tRG:Z:g1\n";

struct Fixture {
    test::TempDir dir;
    std::unique_ptr<BAMHandle> input;
    std::unique_ptr<ReadCache> shared;
    std::unique_ptr<ReadCache> thread;
    AlgoContext runCtx, threadCtx;
    std::string algoName = "SomeAlgo";

    Fixture() {
        const std::string bam = dir.file("in.bam");
        test::sam_to_bam(kSam, bam);
        test::samtools({"index", bam});
        input.reset(BAMHandle::openFile(bam.c_str(), nullptr, true));
        std::vector<BAMHandle*> inputs = {input.get()};
        shared.reset(new ReadCache(inputs));
        thread.reset(shared->clone(nullptr));
        thread->setContig("chr1");
        thread->advance(0, 1000);
        runCtx.readCache = shared.get();
        threadCtx.readCache = thread.get();
    }
    ~Fixture() {
        thread.reset();
        shared.reset();
    }
};

std::vector<std::string> names(const std::list<Read*>& reads) {
    std::vector<std::string> out;
    for (const Read* r : reads) out.push_back(r->qname);
    return out;
}

std::set<std::string> cached(const AlgoReadCache& view) {
    std::set<std::string> out;
    for (const auto& entry : view.cache) out.insert(entry.first.read->qname);
    return out;
}

TEST(AlgoReadCache, WithoutFiltersTheReadCacheAnswers) {
    Fixture f;
    AlgoReadCache master(&f.algoName, &f.runCtx, 0);
    std::unique_ptr<AlgoReadCache> view(master.clone(f.threadCtx));
    std::list<Read*> direct, viewed;
    f.thread->fetch(0, 1000, 0, direct);
    EXPECT_EQ(view->fetch(0, 1000, viewed), 6);
    EXPECT_EQ(viewed, direct);
    EXPECT_TRUE(view->cache.empty());
}

TEST(AlgoReadCache, AddingFilters) {
    Fixture f;
    AlgoReadCache master(&f.algoName, &f.runCtx, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(master.add("NoSuchFilter", "a=1"));
    EXPECT_FALSE(master.add("TestOnlyReadFilter", "bogus=1"));
    EXPECT_FALSE(master.add("TestOnlyReadFilter", "fail_init=1"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unknown ReadFilter NoSuchFilter\nSomeAlgo:TestOnlyReadFilter: Unknown option bogus\n");
    EXPECT_TRUE(master.add("TestOnlyReadFilter", "drop=drop"));
    ASSERT_EQ(master.filters.size(), 1u);
    EXPECT_EQ(master.filters[0]->name, "SomeAlgo:TestOnlyReadFilter");
}

TEST(AlgoReadCache, FilteredReadsAreCachedUntilPassed) {
    Fixture f;
    AlgoReadCache master(&f.algoName, &f.runCtx, 0);
    ASSERT_TRUE(master.add("TestOnlyReadFilter", "drop=drop,replace=xrep"));
    std::unique_ptr<AlgoReadCache> view(master.clone(f.threadCtx));
    ASSERT_EQ(view->filters.size(), 1u);
    EXPECT_NE(view->filters[0], master.filters[0]);

    std::list<Read*> direct;
    f.thread->fetch(0, 1000, 0, direct);
    const long before = test::test_filter_applies();
    for (int round = 0; round < 2; ++round) {
        std::list<Read*> reads;
        EXPECT_EQ(view->fetch(0, 1000, reads), 5);
        EXPECT_EQ(names(reads), (std::vector<std::string>{"spans", "keep", "xrep", "ins", "late"}));
        // The chain ran once per read, on the first round only.
        EXPECT_EQ(test::test_filter_applies() - before, 6);
        auto d = direct.begin();
        for (Read* r : reads) {
            while (std::string((*d)->qname) != r->qname) ++d;
            // Unchanged reads are the cache's own objects; the replaced one is a copy.
            if (std::string(r->qname) == "xrep")
                EXPECT_NE(r, *d);
            else
                EXPECT_EQ(r, *d) << r->qname;
        }
    }

    // A read ending at the position is released; one starting at or after it
    // stops the walk, even when it has no reference bases.
    view->advance(50);
    EXPECT_EQ(cached(*view), (std::set<std::string>{"spans", "drop", "xrep", "ins", "late"}));
    view->advance(60);
    EXPECT_EQ(cached(*view), (std::set<std::string>{"spans", "xrep", "ins", "late"}));
    view->advance(71);
    EXPECT_EQ(cached(*view), (std::set<std::string>{"spans", "late"}));

    // Released reads that the cache still holds go through the chain again.
    std::list<Read*> reads;
    EXPECT_EQ(view->fetch(40, 45, reads), 3);
    EXPECT_EQ(names(reads), (std::vector<std::string>{"spans", "keep", "xrep"}));
    view.reset();
    // The cache's reads survived the view: fetching them again still works.
    std::list<Read*> again;
    EXPECT_EQ(f.thread->fetch(0, 1000, 0, again), 6);
    EXPECT_EQ(again, direct);
}

// Reads the cache has freed can come back at the same address with the same
// span: a new contig or a window behind the last one starts the view afresh.
TEST(AlgoReadCache, NewContigOrBackwardWindowStartsAfresh) {
    Fixture f;
    static const char chr1[] = "chr1", other[] = "chr1";  // same name, a new shard's contig
    AlgoReadCache master(&f.algoName, &f.runCtx, 0);
    ASSERT_TRUE(master.add("TestOnlyReadFilter", "drop=drop"));
    f.threadCtx.shard.contig = chr1;
    std::unique_ptr<AlgoReadCache> view(master.clone(f.threadCtx));
    std::list<Read*> reads;
    const long start = test::test_filter_applies();
    view->fetch(400, 500, reads);
    EXPECT_EQ(test::test_filter_applies() - start, 1);  // late
    reads.clear();
    view->fetch(0, 1000, reads);  // behind the last window: every read runs the chain
    EXPECT_EQ(test::test_filter_applies() - start, 1 + 6);
    reads.clear();
    view->fetch(10, 1000, reads);  // forward: cached entries answer
    EXPECT_EQ(test::test_filter_applies() - start, 1 + 6);
    f.threadCtx.shard.contig = other;
    reads.clear();
    EXPECT_EQ(view->fetch(10, 1000, reads), 5);
    EXPECT_EQ(test::test_filter_applies() - start, 1 + 6 + 6);
}

}  // namespace
}  // namespace talvoren
