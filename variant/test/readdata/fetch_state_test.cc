/*
 * Tests BAMHandle::FetchState against samtools on one generated BAM that the suite builds and
 * indexes once; it holds 3000 records placed on chr1 and chr2 and 7 without coordinate. Tests open
 * the file with samtools' index wrapped in CountingIndex and compare the fetched record names with
 * samtools view, for both tiled and jumping windows. They also check the handle's query, seek,
 * fill and record counters, and compare an index built by BamIndex against samtools' own. A second
 * suite builds small BAMs that hold only unplaced or only placed reads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/BamHandle.h"
#include "readdata/bam_fixture.h"
#include "readdata/bam_index.h"
#include "readdata/bamimpl.h"
#include "readdata/counting_index.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using test::CountingIndex;

struct SamRecord {
    std::string name;
    // The position column of samtools view, which is 1-based.
    int64_t pos;  // 1-based
};

// Keeps only the name and position from the first four columns of each output line; the other
// columns are ignored.
std::vector<SamRecord> parse_view(const std::string& text) {
    std::vector<SamRecord> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, flag, contig, pos;
        fields >> name >> flag >> contig >> pos;
        out.push_back({name, std::stoll(pos)});
    }
    return out;
}

class FetchStateTest : public ::testing::Test {
protected:
    // The BAM is generated, converted and indexed once for the whole suite. dir_ and bam_ are
    // static, so every test reads the same file, and dir_ is deleted in TearDownTestSuite.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        bam_ = dir_->file("in.bam");
        test::sam_to_bam(test::generated_sam(3000, 11), bam_);
        test::samtools({"index", bam_});
    }
    static void TearDownTestSuite() { delete dir_; }

    // Opens the fixture with its samtools-made index behind a query counter.
    std::unique_ptr<BAMHandle> open(CountingIndex** counter) {
        // The header must read with status 0. The BamIndex loaded from samtools' .bai is then
        // owned by the CountingIndex that wraps it, and counter lets the test read the query
        // count.
        std::unique_ptr<BAMHandle> h(BAMHandle::openFile(bam_.c_str(), nullptr, false));
        EXPECT_EQ(h->readHeader(), 0);
        auto* idx = new BamIndex(bam_.c_str(), "0");
        idx->load(bam_.c_str());
        *counter = new CountingIndex(idx);
        h->setIndex(*counter);
        return h;
    }

    // Names of the records that samtools gives for a 0-based window, keeping
    // those that start at or after minStart.
    static std::vector<std::string> expected(const char* contig, uint32_t b, uint32_t e, uint32_t minStart) {
        // The 1-based inclusive region b+1 to e is the 0-based half-open window [b, e). Keeping
        // pos ≥ minStart+1 keeps the records whose 0-based start is at least minStart.
        const std::string region = std::string(contig) + ":" + std::to_string(b + 1) + "-" + std::to_string(e);
        std::vector<std::string> names;
        for (const SamRecord& r : parse_view(test::samtools({"view", bam_, region})))
            if (r.pos >= int64_t(minStart) + 1) names.push_back(r.name);
        return names;
    }

    static std::vector<std::string> fetched(BAMHandle::FetchState& st, int tid, uint32_t b, uint32_t e,
                                            uint32_t minStart) {
        std::vector<std::string> names;
        // fetch puts the first matching record in cur, next advances, and a null cur ends the
        // window.
        for (st.fetch(tid, b, e, minStart); st.cur; st.next()) names.push_back(bam1_qname(st.cur));
        return names;
    }

    static test::TempDir* dir_;
    static std::string bam_;
};

test::TempDir* FetchStateTest::dir_ = nullptr;
std::string FetchStateTest::bam_;

TEST_F(FetchStateTest, ContiguousWindowsMatchSamtoolsAndReadOn) {
    CountingIndex* counter = nullptr;
    auto h = open(&counter);
    std::unique_ptr<BAMHandle::FetchState> st(h->newFetchState());
    const struct {
        int tid;
        const char* name;
        uint32_t length;
    } contigs[] = {{0, "chr1", 200000}, {1, "chr2", 60000}};
    int total = 0;
    for (const auto& c : contigs) {
        const int before = counter->queries;
        const int64_t seeksBefore = h->seeks;
        // With minStart at each begin, a window holds the records that start in it.
        const std::vector<SamRecord> all = parse_view(test::samtools({"view", bam_, c.name}));
        size_t next = 0;
        for (uint32_t b = 0; b < c.length; b += 7000) {
            const uint32_t e = std::min(c.length, b + 7000);
            std::vector<std::string> want;
            // A 1-based pos ≤ e means a 0-based start below e. next carries over between windows,
            // so each record is expected in exactly one window.
            for (; next < all.size() && all[next].pos <= int64_t(e); ++next) want.push_back(all[next].name);
            const auto got = fetched(*st, c.tid, b, e, b);
            EXPECT_EQ(got, want) << c.name << ":" << b;
            total += int(got.size());
        }
        // One index query and one seek per contig: later windows read on.
        EXPECT_EQ(counter->queries - before, 1) << c.name;
        // A window that starts where the previous one ended is read on from the current place, so
        // each contig needs at most one seek.
        EXPECT_LE(h->seeks - seeksBefore, 1) << c.name;
    }
    EXPECT_EQ(total, 3000);
    // fills equals the number of windows: 200000 / 7000 rounds up to 29 windows on chr1, and 60000
    // / 7000 rounds up to 9 on chr2.
    EXPECT_EQ(h->fills, 29 + 9);
    // Every placed record once, plus the first record past each contig's last window.
    EXPECT_EQ(h->records, 3000 + 2);
}

TEST_F(FetchStateTest, JumpingWindowsMatchSamtools) {
    CountingIndex* counter = nullptr;
    auto h = open(&counter);
    // Fetches go through a dup of the handle, while queries are still counted on the original's
    // counter.
    std::unique_ptr<BAMHandle> twin(h->dup());
    std::unique_ptr<BAMHandle::FetchState> st(twin->newFetchState());
    const struct {
        int tid;
        const char* name;
        uint32_t b, e, minStart;
    } windows[] = {
        {0, "chr1", 150000, 151000, 150000}, {0, "chr1", 20000, 60000, 10000}, {1, "chr2", 100, 200, 0},
        {0, "chr1", 199000, 200000, 199000}, {0, "chr1", 16384, 16385, 16384}, {1, "chr2", 59990, 60000, 59000},
        {0, "chr1", 0, 100, 0},
    };
    // The windows jump backwards and between contigs, and the test expects one index query for
    // each of the 7.
    for (const auto& w : windows) {
        const auto got = fetched(*st, w.tid, w.b, w.e, w.minStart);
        // A record that ends exactly at the window's begin overlaps for the
        // fetch state but not for samtools; only such extras are allowed.
        const auto want = expected(w.name, w.b, w.e, w.minStart);
        const std::set<std::string> wantSet(want.begin(), want.end());
        size_t k = 0;
        // got must contain want in order. Any name outside that sequence must be listed by
        // samtools for the single 1-based position w.b, which is the base just before the window.
        for (const std::string& name : got) {
            if (k < want.size() && name == want[k]) {
                ++k;
                continue;
            }
            const auto atEnd = test::samtools({"view", bam_, std::string(w.name) + ":" + std::to_string(w.b) + "-" +
                                                                 std::to_string(w.b)});
            EXPECT_NE(atEnd.find(name + "\t"), std::string::npos) << name << " in " << w.name << ":" << w.b;
        }
        EXPECT_EQ(k, want.size()) << w.name << ":" << w.b;
    }
    EXPECT_EQ(counter->queries, 7);
    twin.reset();
}

TEST_F(FetchStateTest, RecordsWithoutCoordinateAndEmptyWindows) {
    std::unique_ptr<BAMHandle> h(BAMHandle::openFile(bam_.c_str(), nullptr, true));
    ASSERT_EQ(h->readHeader(), 0);
    std::unique_ptr<BAMHandle::FetchState> st(h->newFetchState());
    // Contig 2 has no records in 0 to 1000, and exactly one fill is expected for that empty
    // window.
    EXPECT_TRUE(fetched(*st, 2, 0, 1000, 0).empty());
    EXPECT_EQ(h->fills, 1);
    fetched(*st, 0, 1000, 5000, 1000);

    std::vector<std::string> unplaced;
    for (const SamRecord& r : parse_view(test::samtools({"view", bam_, "*"}))) unplaced.push_back(r.name);
    ASSERT_EQ(unplaced.size(), 7u);
    // A tid of -1 asks for the records without coordinate, which samtools lists for the region *.
    st->fetch(-1, 0, 0, 0);
    std::vector<std::string> got;
    for (int i = 0; st->cur && i < 3; ++i, st->next()) got.push_back(bam1_qname(st->cur));
    // Fetching the records without coordinate again reads nothing new: the
    // current record stays and reading goes on from it.
    const std::string current = st->cur ? bam1_qname(st->cur) : "";
    st->fetch(-1, 0, 0, 0);
    ASSERT_NE(st->cur, nullptr);
    EXPECT_EQ(bam1_qname(st->cur), current);
    // Reading on after the repeated fetch must complete the list with no record repeated or
    // skipped, matching samtools' seven.
    for (; st->cur; st->next()) got.push_back(bam1_qname(st->cur));
    EXPECT_EQ(got, unplaced);
}

TEST_F(FetchStateTest, OurIndexAnswersLikeSamtools) {
    // Our index built over a copy of the file must give the same records for
    // every window as the index samtools built.
    const std::string copy = dir_->file("copy.bam");
    test::write_file(copy, test::read_file(bam_));
    {
        BamIndex built(copy.c_str(), "1");
        test::CaptureFd err(2);
        // No copy.bai exists yet, so load prints this message and builds the index. Its 3007
        // records are the 3000 placed ones plus the 7 unplaced ones.
        built.load(copy.c_str());
        EXPECT_EQ(err.finish(), "Error: Fail to load index file " + dir_->file("copy.bai") +
                                    ". Build the index file automatically\n");
        EXPECT_EQ(built.readCount(), 3007u);
    }
    // With the built index beside the copy, samtools must report the same idxstats and the same
    // records for each region as it does with its own index.
    EXPECT_EQ(test::samtools({"idxstats", copy}), test::samtools({"idxstats", bam_}));
    for (const char* region : {"chr1:1-200000", "chr1:16000-17000", "chr2:30001-30002", "chr3", "chr1:180000-199999"})
        EXPECT_EQ(test::samtools({"view", copy, region}), test::samtools({"view", bam_, region})) << region;

    std::unique_ptr<BAMHandle> ours(BAMHandle::openFile(copy.c_str(), nullptr, true));
    ASSERT_EQ(ours->readHeader(), 0);
    EXPECT_EQ(ours->readCount(), 3007);
    CountingIndex* counter = nullptr;
    auto theirs = open(&counter);
    std::unique_ptr<BAMHandle::FetchState> a(ours->newFetchState()), b(theirs->newFetchState());
    uint32_t state = 5;
    // A fixed-seed linear congruential step makes 60 repeatable windows. Each window is fetched
    // through both indexes and the results are compared.
    for (int i = 0; i < 60; ++i) {
        state = state * 1103515245u + 12345u;
        const int tid = (state >> 20) % 3;
        // tid 2 is given length 1000, so windows on it stay within 0 to 1000.
        const uint32_t len = tid == 0 ? 200000 : tid == 1 ? 60000 : 1000;
        const uint32_t begin = (state >> 4) % len;
        const uint32_t end = std::min(len, begin + 1 + (state >> 9) % 50000);
        EXPECT_EQ(fetched(*a, tid, begin, end, begin), fetched(*b, tid, begin, end, begin))
            << tid << ":" << begin << "-" << end;
    }
}

TEST_F(FetchStateTest, IndexWithoutMetadataFindsRecordsWithoutCoordinate) {
    const std::string copy = dir_->file("nometa.bam");
    test::write_file(copy, test::read_file(bam_));
    // The variable is set only while the index is built and is removed right after, because the
    // environment is shared by the whole test process.
    setenv("disable_bam_max_bin", "1", 1);
    {
        BamIndex built(copy.c_str(), "2");
        built.load(copy.c_str());
    }
    unsetenv("disable_bam_max_bin");
    std::unique_ptr<BAMHandle> h(BAMHandle::openFile(copy.c_str(), nullptr, true));
    ASSERT_EQ(h->readHeader(), 0);
    const auto* idx = dynamic_cast<const BamIndex*>(h->index);
    // No bin map holds kBamMaxBin, so the index has no metadata bin. readCount is then 7 and
    // noCoorOffset(0) reports no offset, yet fetch(-1) must still find all seven unplaced records.
    for (const BamBinMap& m : idx->bins) EXPECT_EQ(m.count(kBamMaxBin), 0u);
    EXPECT_EQ(h->readCount(), 7);
    EXPECT_FALSE(idx->noCoorOffset(0).second);
    std::unique_ptr<BAMHandle::FetchState> st(h->newFetchState());
    int n = 0;
    for (st->fetch(-1, 0, 0, 0); st->cur; st->next()) {
        EXPECT_EQ(st->cur->core.tid, -1);
        ++n;
    }
    EXPECT_EQ(n, 7);
    // Placed records must still be found through this index.
    EXPECT_EQ(test::samtools({"view", "-c", copy, "chr2"}), test::samtools({"view", "-c", bam_, "chr2"}));
}

}  // namespace
}  // namespace talvoren

namespace talvoren {
namespace {

// Covers a file holding only unplaced reads, where fetch(-1) must return both, and one holding
// only a placed read, where it must return nothing.
TEST(FetchStateNoCoordinate, FilesWithOnlyOneKindOfRecord) {
    test::TempDir dir;
    const std::string head = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:1000\n";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> unplaced;
    } cases[] = {
        {"unplaced.bam", "u1\t4\t*\t0\t0\t*\t*\t0\t0\tAC\t*\nu2\t4\t*\t0\t0\t*\t*\t0\t0\tGT\t*\n", {"u1", "u2"}},
        {"placed.bam", "p1\t0\tc\t5\t9\t2M\t*\t0\t0\tAC\t*\n", {}},
    };
    for (const Case& c : cases) {
        const std::string bam = dir.file(c.name);
        test::sam_to_bam(head + c.body, bam);
        // Each file gets an index built with the same second argument as the no-metadata test.
        BamIndex(bam.c_str(), "2").load(bam.c_str());
        std::unique_ptr<BAMHandle> h(BAMHandle::openFile(bam.c_str(), nullptr, true));
        ASSERT_EQ(h->readHeader(), 0);
        std::unique_ptr<BAMHandle::FetchState> st(h->newFetchState());
        std::vector<std::string> got;
        for (st->fetch(-1, 0, 0, 0); st->cur; st->next()) got.push_back(bam1_qname(st->cur));
        EXPECT_EQ(got, c.unplaced) << c.name;
    }
}

}  // namespace
}  // namespace talvoren
