/*
 * Drives the BAM writers end to end against samtools. A suite-wide fixture turns a generated SAM
 * into an indexed input BAM once and keeps its records, its `samtools view` text and its
 * multi-region view. Each test writes those records through a `ReadWriter`, either whole or as
 * shard bodies merged by a `ParallelReadWriter`, with or without a `thread_coop` pool. It then
 * requires identical view output, a passing quickcheck and a `.bai` that answers the region
 * queries as samtools' own index does. Further tests cover option parsing, outputs abandoned
 * before finishing, merge errors, standard output, and contigs too long to index.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/BamWriter.h"
#include "readdata/bam_fixture.h"
#include "readdata/read_writer_fixture.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// True for any path `stat` can reach, whatever its type.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Regions whose records samtools reads through the index: window edges,
// a read spanning windows, contig ends, an empty contig, no coordinate.
const std::vector<std::string> kRegions = {"chr1:1-5000",
                                           "chr1:16380-16390",
                                           "chr1:90000-140000",
                                           "chr1:199990-200000",
                                           "chr2",
                                           "chr2:59000-60000",
                                           "chr3",
                                           "*"};

// samtools needs an index to answer region queries. Comparing this output therefore compares the
// index beside `bam` with samtools' own index of the input.
std::string viewRegions(const std::string& bam) {
    std::vector<std::string> args{"view", bam};
    args.insert(args.end(), kRegions.begin(), kRegions.end());
    return test::samtools(args);
}

class BamWriterTest : public ::testing::Test {
protected:
    // Built once and kept on the heap so every test reads the same input, and released in reverse
    // order in TearDownTestSuite. The input must be indexed before the region view is taken.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        input_ = dir_->file("in.bam");
        test::sam_to_bam(test::generated_sam(12000, 5), input_);
        test::samtools({"index", input_});
        records_ = new test::BamRecords(input_);
        view_ = new std::string(test::samtools({"view", input_}));
        regions_ = new std::string(viewRegions(input_));
    }
    static void TearDownTestSuite() {
        delete regions_;
        delete view_;
        delete records_;
        delete dir_;
    }

    // The output holds the input's records, passes quickcheck, and our index
    // answers region queries as samtools' index of the input does.
    static void expectSameAsInput(const std::string& out, const std::string& what) {
        // These use EXPECT and ASSERT inside a static helper, so a failed ASSERT returns only from
        // this helper and the test goes on.
        EXPECT_TRUE(test::quickcheck(out)) << what;
        EXPECT_EQ(test::samtools({"view", out}), *view_) << what;
        ASSERT_TRUE(exists(out + ".bai")) << what;
        EXPECT_EQ(viewRegions(out), *regions_) << what;
    }

    static test::TempDir* dir_;
    static std::string input_;
    static test::BamRecords* records_;
    static std::string* view_;
    static std::string* regions_;
};

test::TempDir* BamWriterTest::dir_ = nullptr;
std::string BamWriterTest::input_;
test::BamRecords* BamWriterTest::records_ = nullptr;
std::string* BamWriterTest::view_ = nullptr;
std::string* BamWriterTest::regions_ = nullptr;

TEST_F(BamWriterTest, WholeFileSynchronousAndAsynchronous) {
    const struct {
        int workers;
        const char* poolMem;  // null: option absent
    } cases[] = {{0, nullptr}, {1, nullptr}, {2, nullptr}, {8, nullptr}, {2, "1048576"}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = dir_->file("whole" + std::to_string(n++) + ".bam");
        const std::string what =
            "workers " + std::to_string(c.workers) + (c.poolMem ? " pool mem" : "");
        test::TestPool pool(c.workers);
        WriterOptions options;
        if (c.poolMem) options["async_pool_mem"] = c.poolMem;
        std::unique_ptr<ReadWriter> w(createReadWriter(out, nullptr, options, "bam"));
        // A null path writes to the path given at creation. The final 1 asks for an index, which
        // is what puts the `.bai` beside the output.
        w->open(nullptr, records_->header, 1, 1);
        if (c.workers) w->setAsync(&pool.pool);
        for (bam1_t* b : records_->records) ASSERT_EQ(w->write(b), 0) << what;
        ASSERT_EQ(w->doneBam(), 0) << w->errmsg();
        // A whole-file writer hands back no index data, unlike the shard bodies below.
        EXPECT_EQ(w->takeWriterData(), nullptr);
        expectSameAsInput(out, what);
    }
}

// Cuts the records into shards as the driver does: by contig and 15,000-base
// windows of their start, records without coordinate last, and one shard that
// holds nothing.
std::vector<std::vector<bam1_t*>> shardsOf(const std::vector<bam1_t*>& records) {
    std::vector<std::vector<bam1_t*>> shards;
    // -2 matches no key, so the first record always opens a shard.
    int64_t lastKey = -2;
    for (bam1_t* b : records) {
        // The contig fills the upper 32 bits and the window number the lower bits. For example,
        // tid 1 at pos 31000 gives (1 << 32) | 2. Records without coordinate share key -1.
        // Grouping consecutive records works only because the input is coordinate-sorted.
        const int64_t key = b->core.tid < 0 ? -1 : int64_t(b->core.tid) << 32 | b->core.pos / 15000;
        if (shards.empty() || key != lastKey) shards.emplace_back();
        shards.back().push_back(b);
        lastKey = key;
        // When the second shard gets its first record, an empty shard goes in before it. After
        // that there are three shards, so this fires only once. `back()` is still the shard just
        // started.
        if (shards.size() == 2 && shards[1].size() == 1) shards.insert(shards.begin() + 1, {});
    }
    return shards;
}

TEST_F(BamWriterTest, ShardsThroughTheParallelWriter) {
    const auto shards = shardsOf(records_->records);
    ASSERT_GT(shards.size(), 10u);
    for (int workers : {0, 2, 8}) {
        const std::string out = dir_->file("parallel" + std::to_string(workers) + ".bam");
        test::TestPool pool(workers);
        std::unique_ptr<ReadWriter> w(createReadWriter(out, nullptr, {}, "bam"));
        std::vector<ParallelReadWriter::Result*> results;
        for (size_t i = 0; i < shards.size(); ++i) {
            const std::string body =
                dir_->file("shard" + std::to_string(workers) + "_" + std::to_string(i));
            // A 0 in the third argument writes a shard body to `body` instead of the final output.
            w->open(body.c_str(), records_->header, 0, 1);
            // Every other shard compressed on the pool, as engines reuse one writer.
            if (workers && i % 2) w->setAsync(&pool.pool);
            for (bam1_t* b : shards[i]) ASSERT_EQ(w->write(b), 0);
            ASSERT_EQ(w->doneBam(), 0) << w->errmsg();
            // Each body is paired with the index data the writer collected for it.
            results.push_back(new ParallelReadWriter::Result(body, w->takeWriterData()));
        }
        std::unique_ptr<ParallelReadWriter> pw(
            createParallelReadWriter(out, nullptr, {}, "bam", dir_->path()));
        pw->open(records_->header);
        // The path is copied first so it can still be checked after merge has taken the Result.
        for (auto* r : results) {
            const std::string body = r->path;
            pw->merge(r);
            EXPECT_FALSE(exists(body)) << "shard bodies are consumed";
        }
        pw->close();
        expectSameAsInput(out, "parallel, workers " + std::to_string(workers));
    }
}

// Format names match regardless of case. bam_compression accepts only a whole number from 0 to 9,
// and async_pool_mem only a positive number that fits. Level -1 means no level was given. Both
// factories must reject the same inputs with InvalidArgument.
TEST_F(BamWriterTest, FormatsAndOptions) {
    const struct {
        const char* format;
        const char* key;
        const char* value;
        int level;  // -2: creation fails
    } cases[] = {
        {"bam", nullptr, nullptr, -1},
        {"BAM", "bam_compression", "6", 6},
        {"Bam", "bam_compression", "0", 0},
        {"bam", "bam_compression", "abc", -2},
        {"bam", "bam_compression", "9x", -2},
        {"bam", "bam_compression", "10", -2},
        {"bam", "bam_compression", "", -2},
        {"bam", "async_pool_mem", "4194304", -1},
        {"bam", "async_pool_mem", "lots", -2},
        {"bam", "async_pool_mem", "-1", -2},
        {"bam", "async_pool_mem", "99999999999999999999", -2},
        {"cram", nullptr, nullptr, -2},
        {"sam", nullptr, nullptr, -2},
        {"", nullptr, nullptr, -2},
    };
    for (const auto& c : cases) {
        WriterOptions options;
        if (c.key) options[c.key] = c.value;
        const std::string what =
            std::string(c.format) + " " + (c.key ? c.key : "") + "=" + (c.value ? c.value : "");
        if (c.level == -2) {
            EXPECT_THROW(delete createReadWriter(dir_->file("x.bam"), nullptr, options, c.format),
                         InvalidArgument)
                << what;
            EXPECT_THROW(delete createParallelReadWriter(dir_->file("x.bam"), nullptr, options,
                                                         c.format, dir_->path()),
                         InvalidArgument)
                << what;
            continue;
        }
        std::unique_ptr<ReadWriter> w(
            createReadWriter(dir_->file("x.bam"), nullptr, options, c.format));
        EXPECT_EQ(w->level, c.level) << what;
        std::unique_ptr<ParallelReadWriter> pw(createParallelReadWriter(
            dir_->file("x.bam"), nullptr, options, c.format, dir_->path()));
        EXPECT_EQ(pw->level, c.level) << what;
    }
    // Creating and destroying writers that were never opened leaves no output file.
    EXPECT_FALSE(exists(dir_->file("x.bam")));
}

TEST_F(BamWriterTest, ReopenedWriterStartsSynchronous) {
    test::TestPool pool(2);
    std::unique_ptr<ReadWriter> w(createReadWriter(dir_->file("unused.bam"), nullptr, {}, "bam"));
    const std::string first = dir_->file("reopen1.bam"), second = dir_->file("reopen2.bam");
    w->open(first.c_str(), records_->header, 1, 1);
    w->setAsync(&pool.pool);
    for (bam1_t* b : records_->records) ASSERT_EQ(w->write(b), 0);
    // The second open must start synchronous even though the pool is still alive.
    ASSERT_EQ(w->doneBam(), 0);
    // No setAsync this time: the new file must not inherit the pool.
    w->open(second.c_str(), records_->header, 1, 1);
    for (bam1_t* b : records_->records) ASSERT_EQ(w->write(b), 0);
    ASSERT_EQ(w->doneBam(), 0) << w->errmsg();
    expectSameAsInput(first, "asynchronous use");
    expectSameAsInput(second, "reopened without setAsync");
}

// The writer is destroyed inside the block without doneBam, part way through the records, both
// with and without a pool.
TEST_F(BamWriterTest, UnfinishedOutputsNeverLookComplete) {
    for (int workers : {0, 2}) {
        test::TestPool pool(workers);
        const std::string out = dir_->file("cut" + std::to_string(workers) + ".bam");
        {
            std::unique_ptr<ReadWriter> w(createReadWriter(out, nullptr, {}, "bam"));
            w->open(nullptr, records_->header, 1, 1);
            if (workers) w->setAsync(&pool.pool);
            for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(w->write(records_->records[i]), 0);
        }
        // The output must fail samtools quickcheck and have no index, so it cannot be taken for a
        // finished file.
        EXPECT_FALSE(test::quickcheck(out)) << workers;
        EXPECT_FALSE(exists(out + ".bai")) << workers;
    }
    // A parallel writer destroyed without close.
    const std::string out = dir_->file("cutparallel.bam");
    std::unique_ptr<ReadWriter> w(createReadWriter(out, nullptr, {}, "bam"));
    const std::string body = dir_->file("cutbody");
    // Path "cutbody" with 0 in the third argument makes this a shard body for the parallel writer.
    w->open(body.c_str(), records_->header, 0, 1);
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(w->write(records_->records[i]), 0);
    ASSERT_EQ(w->doneBam(), 0);
    {
        std::unique_ptr<ParallelReadWriter> pw(
            createParallelReadWriter(out, nullptr, {}, "bam", dir_->path()));
        pw->open(records_->header);
        // The parallel writer goes out of scope here after one merge, without close.
        pw->merge(new ParallelReadWriter::Result(body, w->takeWriterData()));
    }
    EXPECT_FALSE(test::quickcheck(out));
    EXPECT_FALSE(exists(out + ".bai"));
    // Nor is the file it was writing under a temporary name left behind.
    EXPECT_EQ(test::run_command({"/bin/sh", "-c", "ls -A '" + dir_->path() + "' | grep cutparallel"}).out, "");
}

TEST_F(BamWriterTest, ParallelMergeEdgeCases) {
    std::unique_ptr<ReadWriter> w(createReadWriter(dir_->file("unused.bam"), nullptr, {}, "bam"));
    // One writer is reopened for each shard body of records [from, to), and each call returns a
    // new Result for merge.
    auto shard = [&](const std::string& name, size_t from, size_t to) {
        const std::string body = dir_->file(name);
        w->open(body.c_str(), records_->header, 0, 1);
        for (size_t i = from; i < to; ++i) EXPECT_EQ(w->write(records_->records[i]), 0);
        EXPECT_EQ(w->doneBam(), 0);
        return new ParallelReadWriter::Result(body, w->takeWriterData());
    };
    const std::string out = dir_->file("edges.bam");
    std::unique_ptr<ParallelReadWriter> pw(
        createParallelReadWriter(out, nullptr, {}, "bam", dir_->path()));
    pw->open(records_->header);

    // An empty shard is only an end-of-file block: nothing is added, the file goes.
    ParallelReadWriter::Result* empty = shard("empty", 0, 0);
    const auto* data = dynamic_cast<const BamIndexData*>(empty->data.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->builder, nullptr);
    EXPECT_TRUE(data->pending.empty());
    // A BGZF end-of-file marker block is 28 bytes, so the body holds nothing else.
    EXPECT_EQ(test::read_file(empty->path).size(), 28u);
    pw->merge(empty);
    EXPECT_FALSE(exists(dir_->file("empty")));

    pw->merge(shard("a", 0, 3000));
    // A later shard given before an earlier one is rejected by the index.
    ParallelReadWriter::Result* late = shard("late", 6000, 9000);
    ParallelReadWriter::Result* early = shard("early", 3000, 6000);
    pw->merge(late);
    try {
        pw->merge(early);
        ADD_FAILURE() << "out of order shard accepted";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("not sorted"), std::string::npos) << e.what();
    }

    const std::string shortFile = dir_->file("short");
    // 27 bytes is one less than an end-of-file block, too short to be a valid body.
    test::write_file(shortFile, std::string(27, 'x'));
    try {
        pw->merge(new ParallelReadWriter::Result(shortFile, nullptr));
        ADD_FAILURE() << "short shard accepted";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Corrupted file " + shortFile), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(exists(shortFile)) << "a failed shard is kept";
}

TEST_F(BamWriterTest, ShardWithoutIndexDataStillAddsItsRecords) {
    // A result without writer data contributes bytes but nothing to the index.
    std::unique_ptr<ReadWriter> w(createReadWriter(dir_->file("unused.bam"), nullptr, {}, "bam"));
    const std::string body = dir_->file("noindex");
    w->open(body.c_str(), records_->header, 0, 1);
    for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(w->write(records_->records[i]), 0);
    ASSERT_EQ(w->doneBam(), 0);
    // The index data is thrown away, so the merge gets the body without it.
    delete w->takeWriterData();
    const std::string out = dir_->file("noindex.bam");
    std::unique_ptr<ParallelReadWriter> pw(
        createParallelReadWriter(out, nullptr, {}, "bam", dir_->path()));
    pw->open(records_->header);
    pw->merge(new ParallelReadWriter::Result(body, nullptr));
    pw->close();
    EXPECT_TRUE(test::quickcheck(out));
    const std::string all = test::samtools({"view", out});
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2000);
    // All 2000 records are present, yet the index finds none of them on chr1.
    EXPECT_EQ(test::samtools({"view", "-c", out, "chr1"}), "0\n");
}

TEST_F(BamWriterTest, StandardOutputGetsNoIndexBesideIt) {
    for (bool parallel : {false, true}) {
        test::TempDir cwd;
        // Runs in a child process so the writer's standard output can be captured. Exit codes 2, 3
        // and 4 tell a failed chdir, a failed doneBam and an exception apart.
        const test::CommandResult r = test::run_in_child([&]() -> int {
            try {
                // Working inside a fresh directory lets the test see whether a "-.bai" would have
                // been created beside "-".
                if (::chdir(cwd.path().c_str()) != 0) return 2;
                if (parallel) {
                    std::unique_ptr<ReadWriter> w(createReadWriter("unused", nullptr, {}, "bam"));
                    // One body for every contig: shard index data covers one contig only.
                    w->open("body", records_->header, 0, 0);
                    for (bam1_t* b : records_->records) w->write(b);
                    if (w->doneBam() < 0) return 3;
                    std::unique_ptr<ParallelReadWriter> pw(
                        createParallelReadWriter("-", nullptr, {}, "bam", cwd.path()));
                    pw->open(records_->header);
                    pw->merge(new ParallelReadWriter::Result("body", w->takeWriterData()));
                    pw->close();
                    return 0;
                }
                std::unique_ptr<ReadWriter> w(createReadWriter("-", nullptr, {}, "bam"));
                w->open(nullptr, records_->header, 1, 1);
                for (bam1_t* b : records_->records) w->write(b);
                return w->doneBam() < 0 ? 3 : 0;
            } catch (const std::exception& e) {
                fprintf(stderr, "%s\n", e.what());
                return 4;
            }
        });
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = dir_->file(parallel ? "stdout_parallel.bam" : "stdout.bam");
        // The captured standard output is saved to a file so samtools can check it.
        test::write_file(out, r.out);
        EXPECT_TRUE(test::quickcheck(out)) << parallel;
        EXPECT_EQ(test::samtools({"view", out}), *view_) << parallel;
        EXPECT_FALSE(exists(cwd.file("-.bai"))) << parallel;
    }
}

TEST_F(BamWriterTest, ContigTooLongForTheIndex) {
    const std::string bam = dir_->file("long.bam");
    // 600,000,000 bases exceeds what a BAI index can address, so asking for an index must fail in
    // open.
    test::header_bam("@HD\tVN:1.6\n@SQ\tSN:big\tLN:600000000\n", bam);
    test::BamRecords header(bam);
    std::unique_ptr<ReadWriter> w(createReadWriter(dir_->file("long_out.bam"), nullptr, {}, "bam"));
    try {
        w->open(nullptr, header.header, 1, 1);
        ADD_FAILURE() << "accepted";
    } catch (const RuntimeError& e) {
        EXPECT_NE(
            std::string(e.what()).find("Failed to create bam index, contig length out of range"),
            std::string::npos)
            << e.what();
    }
    // Without an index such a contig is fine.
    w->open(nullptr, header.header, 1, 0);
    EXPECT_EQ(w->doneBam(), 0);
    EXPECT_TRUE(test::quickcheck(dir_->file("long_out.bam")));
}

}  // namespace
}  // namespace talvoren
