#include "readdata/readstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "readdata/BamHandle.h"
#include "readdata/bam_aux.h"
#include "readdata/bam_fixture.h"
#include "readdata/bam_text.h"
#include "readdata/bamimpl.h"
#include "readdata/read_file_header.h"
#include "readdata/read_writer_fixture.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

constexpr int kInputs = 20;

// Record text for comparisons (name, flag, place, CIGAR, bases, tags).
std::string text(const bam1_t* b, const bam_header_t* h) {
    char buf[8192];
    bam_format_sam(b, buf, sizeof buf, 2, h->target_names, h->target_count);
    return buf;
}

// Prefixes every read name of a SAM text, so that records of different
// inputs never compare equal.
std::string renamed(const std::string& sam, const std::string& prefix) {
    std::istringstream in(sam);
    std::string line, out;
    while (std::getline(in, line)) out += (line[0] == '@' ? "" : prefix) + line + "\n";
    return out;
}

// Opened inputs and their merged header for one hierarchy.
struct Inputs {
    explicit Inputs(const std::vector<std::string>& paths) {
        for (const std::string& p : paths) {
            auto* h = new BAMImpl(p.c_str());
            h->open("r");
            EXPECT_EQ(h->readHeader(), 0);
            handles.push_back(h);
        }
        header.reset(new ReadFileHeader(handles, nullptr, 1));
    }
    ~Inputs() {
        header.reset();
        for (BAMHandle* h : handles) delete h;
    }
    std::vector<BAMHandle*> handles;
    std::unique_ptr<ReadFileHeader> header;
};

// Reads a stream to its end: (record text, input) pairs.
std::vector<std::pair<std::string, int>> drain(ReadStream& s, const bam_header_t* h) {
    std::vector<std::pair<std::string, int>> out;
    bam1_t* rec = nullptr;
    int input = -9;
    while (s.read(rec, input) > 0) out.emplace_back(text(rec, h), input);
    EXPECT_EQ(s.read(rec, input), 0) << "an ended stream stays ended";
    bam_destroy1(rec);
    return out;
}

// Sizes, then the first place where two record sequences differ.
::testing::AssertionResult sameRecords(const std::vector<std::pair<std::string, int>>& got,
                                       const std::vector<std::pair<std::string, int>>& want) {
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << "record " << i << ": got input " << got[i].second << " " << got[i].first
                   << "\nwant input " << want[i].second << " " << want[i].first;
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " records, want " << want.size();
    return ::testing::AssertionSuccess();
}

class ReadStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        paths_ = new std::vector<std::string>();
        expected_ = new std::vector<std::pair<std::string, int>>();
        std::vector<std::pair<bam1_t*, int>> all;
        std::vector<std::unique_ptr<test::BamRecords>> loaded;
        for (int i = 0; i < kInputs; ++i) {
            const std::string p = dir_->file("in" + std::to_string(i) + ".bam");
            // Sizes differ; input 7 is empty.
            const int n = i == 7 ? 0 : 150 + 37 * i;
            std::string sam =
                renamed(test::generated_sam(n, 100 + i), "f" + std::to_string(i) + "_");
            if (i == 7) sam = sam.substr(0, sam.find("\nf7_") + 1);
            test::sam_to_bam(sam, p);
            test::sort_for_merge(p);
            paths_->push_back(p);
            loaded.emplace_back(new test::BamRecords(p));
            for (bam1_t* b : loaded.back()->records) all.emplace_back(b, i);
        }
        header_ = bam_header_dup(loaded[0]->header);
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
            return BamCoordLess()(b.first, a.first);
        });
        for (const auto& r : all) expected_->emplace_back(text(r.first, header_), r.second);
    }
    static void TearDownTestSuite() {
        bam_header_destroy(header_);
        std::free(header_);
        delete expected_;
        delete paths_;
        delete dir_;
    }

    static test::TempDir* dir_;
    static std::vector<std::string>* paths_;
    static std::vector<std::pair<std::string, int>>* expected_;
    static bam_header_t* header_;
};

test::TempDir* ReadStreamTest::dir_ = nullptr;
std::vector<std::string>* ReadStreamTest::paths_ = nullptr;
std::vector<std::pair<std::string, int>>* ReadStreamTest::expected_ = nullptr;
bam_header_t* ReadStreamTest::header_ = nullptr;

TEST_F(ReadStreamTest, EveryShapeAndPoolGivesTheOneMergeOrder) {
    const struct {
        int workers;
        int groups, fan, buffer;  // groups 0: from the pool
        size_t firstLevel, secondLevel;
    } cases[] = {
        {0, 1, 2, 5120, 1, 0},  // one merge, read ahead on the reading thread
        {2, 0, 2, 5120, 2, 0},  // a merge per worker; a fan of 2 is not below 2
        {8, 0, 2, 5120, 7, 2},  // 20 inputs in groups of 3: seven, then two
        {1, 8, 2, 7, 7, 2},     // small buffers, one worker, two levels
        {2, 20, 4, 3, 20, 4},  {8, 3, 2, 16, 3, 2},
        {1, 5, 8, 1, 5, 0},  // fan above the first level: one level
    };
    for (const auto& c : cases) {
        const std::string what = "workers " + std::to_string(c.workers) + " groups " +
                                 std::to_string(c.groups) + " fan " + std::to_string(c.fan) +
                                 " buffer " + std::to_string(c.buffer);
        test::TestPool pool(c.workers);
        Inputs in(*paths_);
        ReadStreamShape shape = readStreamShape(nullptr, c.workers);
        if (c.groups) shape.groups = c.groups;
        shape.fan = c.fan;
        shape.bufferRecords = c.buffer;
        HierarchicalReadStream<BamCoordLess> s(in.header.get(), in.handles, &pool.pool, shape);
        EXPECT_EQ(s.groupAggregates.size(), c.firstLevel) << what;
        EXPECT_EQ(s.fanAggregates.size(), c.secondLevel) << what;
        EXPECT_TRUE(sameRecords(drain(s, header_), *expected_)) << what;
    }
}

TEST_F(ReadStreamTest, ConsumerInsideAPoolTaskFinishes) {
    // The consumer runs as a task of a one-worker pool: every fetch it needs
    // is queued where that worker may not take it, so it must run them itself.
    for (int workers : {1, 2}) {
        test::TestPool pool(workers);
        Inputs in(*paths_);
        std::vector<std::pair<std::string, int>> got;
        std::future<void> done = pool.pool.submit([&] {
            ReadStreamShape shape = readStreamShape("6/2", workers);
            shape.bufferRecords = 5;
            HierarchicalReadStream<BamCoordLess> s(in.header.get(), in.handles, &pool.pool, shape);
            got = drain(s, header_);
        });
        done.wait();
        EXPECT_TRUE(sameRecords(got, *expected_)) << workers;
    }
}

TEST_F(ReadStreamTest, StoppingEarlyAndReadingAfterClose) {
    test::TestPool pool(2);
    Inputs in(*paths_);
    ReadStreamShape shape = readStreamShape(nullptr, 2);
    shape.bufferRecords = 10;
    auto s = std::make_unique<HierarchicalReadStream<BamCoordLess>>(in.header.get(), in.handles,
                                                                    &pool.pool, shape);
    bam1_t* rec = nullptr;
    for (int i = 0; i < 25; ++i) ASSERT_EQ(s->read(rec), 1);
    s->close();
    // What the root still holds comes out, then nothing; never more than was buffered.
    int after = 0;
    while (s->read(rec) > 0) ++after;
    EXPECT_LT(after, 25 + 2 * 10 * kInputs);
    EXPECT_EQ(s->read(rec), 0);
    s.reset();
    // Destroying a tree that was never closed is safe too.
    Inputs again(*paths_);
    auto t = std::make_unique<HierarchicalReadStream<BamCoordLess>>(
        again.header.get(), again.handles, &pool.pool, shape);
    ASSERT_EQ(t->read(rec), 1);
    t.reset();
    bam_destroy1(rec);
}

TEST_F(ReadStreamTest, RecordsLoseTheirProgramTagAndContigsAreRenumbered) {
    // The second input knows chr2 only: its contig 0 is the merged contig 1,
    // so b1 comes after a1 although its own numbers would put it first.
    const std::string a = dir_->file("pg_a.bam"), b = dir_->file("pg_b.bam");
    test::sam_to_bam(
        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:1000\n@RG\tID:g\tSM:"
        "s\n"
        "a1\t0\tchr1\t10\t60\t4M\t*\t0\t0\tACGT\t*\tPG:Z:x\tNM:i:1\n"
        "a2\t0\tchr2\t30\t60\t4M\t*\t0\t0\tACGT\t*\n",
        a);
    test::sam_to_bam(
        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr2\tLN:1000\n@RG\tID:g\tSM:s\n"
        "b1\t0\tchr2\t5\t60\t4M\t=\t40\t39\tACGT\t*\tPG:Z:y\n",
        b);
    Inputs in({a, b});
    HierarchicalReadStream<BamCoordLess> s(in.header.get(), in.handles, nullptr);
    bam1_t* rec = nullptr;
    std::vector<std::string> got;
    int input;
    while (s.read(rec, input) > 0) {
        got.push_back(std::string(bam1_qname(rec)) + " " + std::to_string(input) + " " +
                      std::to_string(rec->core.tid) + " " + std::to_string(rec->core.mtid) + " " +
                      (bam_aux_get(rec, "PG") ? "PG" : "-") +
                      (bam_aux_get(rec, "NM") ? " NM" : ""));
    }
    bam_destroy1(rec);
    EXPECT_EQ(got, (std::vector<std::string>{"a1 0 0 -1 - NM", "b1 1 1 1 -", "a2 0 1 -1 -"}));
}

// A record with a name, flag and optional string tag XT.
struct TagRecord {
    TagRecord(const char* name, uint16_t flag, const char* tag) : b(bam_init1()) {
        bam_set1(b, name, std::strlen(name), flag, 0, 100, 0, 0, 0, nullptr, -1, -1, 0, 0, nullptr,
                 nullptr, 0, nullptr);
        if (tag)
            bam_aux_append(b, "XT", 'Z', int(std::strlen(tag) + 1),
                           reinterpret_cast<const uint8_t*>(tag));
    }
    ~TagRecord() { bam_destroy1(b); }
    bam1_t* b;
};

TEST(ReadStreamOrder, Comparators) {
    BamTagLess::setTag("XT");
    const struct {
        const char* nameA;
        uint16_t flagA;
        const char* tagA;
        const char* nameB;
        uint16_t flagB;
        const char* tagB;
        bool tagAfter;    // BamTagLess(a, b)
        bool qnameAfter;  // BamQnameLess(a, b)
    } cases[] = {
        {"r1", 0, "AAA", "r1", 0, nullptr, true, false},  // without the tag first
        {"r1", 0, nullptr, "r0", 0, "AAA", false, true},
        {"r1", 0, nullptr, "r0", 0, nullptr, true, true},  // both without: by name
        {"r0", 0, "AAC", "r9", 0, "AAB", true, false},     // by value before name
        {"r2", 0, "AAA", "r1", 0, "AAA", true, true},      // equal values: by name
        // Equal names: first-of-pair first by tag; second-of-pair first by name.
        {"r1", 0x80, "AAA", "r1", 0x40, "AAA", true, false},
        {"r1", 0x40, "AAA", "r1", 0x80, "AAA", false, true},
        {"r1", 0x40, "AAA", "r1", 0, "AAA", false, false},
    };
    for (const auto& c : cases) {
        TagRecord a(c.nameA, c.flagA, c.tagA), b(c.nameB, c.flagB, c.tagB);
        const std::string what = std::string(c.nameA) + "/" + std::to_string(c.flagA) + " vs " +
                                 c.nameB + "/" + std::to_string(c.flagB);
        EXPECT_EQ(BamTagLess()(a.b, b.b), c.tagAfter) << what;
        EXPECT_EQ(BamQnameLess()(a.b, b.b), c.qnameAfter) << what;
    }
}

TEST(ReadStreamOrder, ShapeFromTheGroupingSwitch) {
    const struct {
        const char* rsGrp;
        int workers;
        int groups, fan;
    } cases[] = {
        {nullptr, 2, 2, 2}, {nullptr, 0, 1, 2}, {"8/4", 2, 8, 4}, {"8", 2, 8, 2},
        {"0", 4, 1, 2},     {"abc", 4, 1, 2},   {"8/", 2, 8, 0},  {"3/x", 2, 3, 0},
    };
    for (const auto& c : cases) {
        const ReadStreamShape s = readStreamShape(c.rsGrp, c.workers);
        EXPECT_EQ(s.groups, c.groups) << (c.rsGrp ? c.rsGrp : "unset");
        EXPECT_EQ(s.fan, c.fan) << (c.rsGrp ? c.rsGrp : "unset");
    }
}

}  // namespace
}  // namespace talvoren
