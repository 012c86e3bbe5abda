// A whole run through driver_main in a child of the test program, with the
// test-only recording algo: output identical for every thread count, steal
// policy, throttle and shard size; regions from interval lists; failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver_main.h"
#include "driver/regions.h"
#include "readdata/interval_list.h"
#include "driver/driver_main_runner.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Three contigs of 2500, 1200 and 700 bases.
std::string write_reference(const test::TempDir& dir) {
    return test::write_test_reference(dir, {{"chr1", 2500}, {"chr2", 1200}, {"chr3", 700}});
}

struct RunOutput {
    test::CommandResult result;
    std::string output;
};

RunOutput record(const test::TempDir& dir, std::vector<std::string> driverArgs, std::vector<std::string> algoArgs = {}) {
    driverArgs.insert(driverArgs.begin(), {"-r", dir.file("ref.fa")});
    driverArgs.push_back("--algo");
    driverArgs.push_back("TestOnlyRecorder");
    for (const std::string& a : algoArgs) driverArgs.push_back(a);
    driverArgs.push_back(dir.file("out.txt"));
    unlink(dir.file("out.txt").c_str());
    RunOutput run{test::run_driver_main(driverArgs, dir.path()), ""};
    struct stat st;
    if (stat(dir.file("out.txt").c_str(), &st) == 0) run.output = test::read_file(dir.file("out.txt"));
    return run;
}

// Every line's windows, concatenated per contig, must tile the contig exactly.
void expect_tiles(const std::string& output, const std::map<std::string, unsigned>& lengths) {
    std::map<std::string, unsigned> reached;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string region, index, shard, window;
        words >> region >> index >> shard;
        const std::string contig = shard.substr(0, shard.find(':'));
        while (words >> window) {
            if (window == "no_coor") continue;
            const unsigned b = std::stoul(window), e = std::stoul(window.substr(window.find('-') + 1));
            ASSERT_EQ(b, reached[contig]) << line;
            ASSERT_LT(b, e) << line;
            reached[contig] = e;
        }
    }
    for (const auto& l : lengths) EXPECT_EQ(reached[l.first], l.second) << l.first;
}

TEST(RunLifecycle, OutputIsTheSameForAnySchedule) {
    test::TempDir dir;
    write_reference(dir);
    const RunOutput base = record(dir, {"-t", "1"}, {"--no_coor"});
    ASSERT_EQ(base.result.status, 0) << base.result.err;
    expect_tiles(base.output, {{"chr1", 2500}, {"chr2", 1200}, {"chr3", 700}});
    // One shard per contig by default, windows of 1,000 bases, the unplaced reads last.
    EXPECT_EQ(base.output,
              "0 1 chr1:0-2500 0-1000/2500 1000-2000/2500 2000-2500/2500\n"
              "1 2 chr2:0-1200 0-1000/1200 1000-1200/1200\n"
              "2 3 chr3:0-700 0-700/700\n"
              "3 0 NO_COOR:0-0\n");

    const std::vector<std::vector<std::string>> small = {
        {"-t", "1"},
        {"-t", "4"},
        {"-t", "16"},
        {"-t", "4", "--scheduler_capacity", "1"},
        {"-t", "4", "--scheduler_memory_capacity", "1"},
        {"-t", "3", "--inter_traverse_group_steal_policy", "least", "--intra_traverse_group_steal_policy", "first"},
        {"-t", "3", "--inter_traverse_group_steal_policy", "most", "--intra_traverse_group_steal_policy", "last"},
        {"-t", "3", "--inter_traverse_group_steal_policy", "random", "--intra_traverse_group_steal_policy", "random"},
        {"-t", "5", "--traverse_group_ref_len", "40", "--traverse_group_ref_gap", "0"},
    };
    std::string reference;
    for (const auto& args : small) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--traverse_param", "50/7"});
        const RunOutput run = record(dir, a, {"--no_coor"});
        std::string what;
        for (const auto& w : a) what += " " + w;
        ASSERT_EQ(run.result.status, 0) << what << "\n" << run.result.err;
        if (reference.empty()) {
            reference = run.output;
            expect_tiles(reference, {{"chr1", 2500}, {"chr2", 1200}, {"chr3", 700}});
            EXPECT_EQ(reference.substr(reference.rfind('\n', reference.size() - 2) + 1), "3 0 NO_COOR:0-0\n");
        }
        EXPECT_EQ(run.output, reference) << what;
    }

    // 2,200 shards of 2 bases, some with a sleeping engine to shuffle the finishing order.
    const RunOutput one = record(dir, {"-t", "1", "--traverse_param", "2/1"});
    const RunOutput many = record(dir, {"-t", "16", "--traverse_param", "2/1", "--scheduler_capacity", "3"});
    ASSERT_EQ(one.result.status, 0) << one.result.err;
    ASSERT_EQ(many.result.status, 0) << many.result.err;
    EXPECT_EQ(std::count(one.output.begin(), one.output.end(), '\n'), 2200);
    EXPECT_EQ(many.output, one.output);
    expect_tiles(one.output, {{"chr1", 2500}, {"chr2", 1200}, {"chr3", 700}});
}

TEST(RunLifecycle, ReportLinesAndTemporaryDirectory) {
    test::TempDir dir;
    write_reference(dir);
    const RunOutput run = record(dir, {"-t", "2", "--progress", "2", "--traverse_param", "500/100"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string& err = run.result.err;
    for (const char* text : {"\nsw version: ", "\nthreads: 2 max ", "\nalgo: TestOnlyRecorder\n",
                             "\ncontig: 4 intervals 4400 bases\n", "\nreads: 0\n", "\nprogress 100% @"})
        EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
    // Shard lines: 5 + 3 + 2 coordinate shards and the unplaced-read shard.
    size_t shardLines = 0;
    for (size_t at = 0; (at = err.find(" rcv'd at ", at)) != std::string::npos; ++at) ++shardLines;
    EXPECT_EQ(shardLines, 11u);
    EXPECT_EQ(run.result.out, "");
    // The run's job directory was created and removed: only the fixtures remain.
    EXPECT_EQ(test::run_command({"/bin/ls", "-A", dir.path()}).out, "out.txt\nref.fa\nref.fa.fai\n");
}

TEST(RunLifecycle, FailuresEndTheRun) {
    test::TempDir dir;
    write_reference(dir);
    struct Case {
        std::vector<std::string> driver, algo;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"-t", "4"}, {"--throw_in", "init"}, 255, "Error: TestOnlyRecorder: init refused\n"},
        {{"-t", "4", "--traverse_param", "10/10"}, {"--throw_in", "exec"}, 255, "Error: TestOnlyRecorder: exec refused\n"},
        {{"-t", "1"}, {"--throw_in", "done"}, 255, "Error: TestOnlyRecorder: done refused\n"},
        {{"--interval", "chr1:1-10,chrX:1-5"}, {}, 1, "The contigs in the interval list don't match the reference"},
        {{"--shard", "chr1:1-100", "--shard", "chr1:200-300"}, {}, 1,
         "Discontinuity between shard chr1:1-100 and chr1:200-300\n"},
        {{"--shard", "chr1:1-2500", "--shard", "chr2:2-1200"}, {}, 1,
         "Discontinuity between shard chr1:1-2500 and chr2:2-1200\n"},
        {{"--shard", "chr1:1-2499", "--shard", "chr2:1-1200"}, {}, 1,
         "Discontinuity between shard chr1:1-2499 and chr2:1-1200\n"},
        {{"--shard", "chr1:1-2500", "--shard", "chr3:1-700"}, {}, 1,
         "Discontinuity between shard chr1:1-2500 and chr3:1-700\n"},
    };
    for (const Case& c : cases) {
        const RunOutput run = record(dir, c.driver, c.algo);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run.result.status, c.status) << run.result.err;
        const std::string& err = run.result.err;
        ASSERT_GE(err.size(), c.message.size()) << err;
        EXPECT_EQ(err.substr(err.size() - c.message.size()), c.message) << err;
    }
}

TEST(RunLifecycle, ShardedRunsAndIntervals) {
    test::TempDir dir;
    write_reference(dir);
    struct Case {
        std::vector<std::string> driver;
        std::string output;
        std::string summary;
    };
    const Case cases[] = {
        // Out of order and overlapping intervals come out sorted and merged; no unplaced reads.
        {{"--interval", "chr2:11-20,chr1:5-30,chr1:1-10"}, "0 0 chr1:0-30 0-30/2500\n1 1 chr2:10-20 10-20/1200\n",
         "contig: 2 intervals 40 bases\n"},
        // An interval past its contig's end is an empty region that still gets its shard.
        {{"--interval", "chr1:1-10,chr2:5001-6000,chr3:1-5"},
         "0 0 chr1:0-10 0-10/2500\n1 1 chr2:5000-1200\n2 2 chr3:0-5 0-5/700\n", "contig: 3 intervals 15 bases\n"},
        // A sharded run: the empty region inside the stretch takes no region number.
        {{"--interval", "chr1:1-10,chr2:5001-6000,chr3:1-5", "--shard", "chr1:1-2500", "--shard", "chr2:1-1200",
          "--shard", "chr3:1-3"},
         "0 0 chr1:0-10 0-10/2500\n1 1 chr3:0-3 0-3/700\n", "contig: 3 intervals 13 bases\n"},
        // One requested shard on the third contig: its region is the contig's index.
        {{"--shard", "chr3:1-100"}, "2 0 chr3:0-100 0-100/700\n", "contig: 4 intervals 100 bases\n"},
        // A stretch over a contig end into the next contig.
        {{"--shard", "chr1:2401-2500", "--shard", "chr2:1-50"},
         "0 0 chr1:2400-2500 2400-2500/2500\n1 1 chr2:0-50 0-50/1200\n", "contig: 4 intervals 150 bases\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.driver;
        args.insert(args.end(), {"-t", "3"});
        const RunOutput run = record(dir, args);
        SCOPED_TRACE(c.output);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.output, c.output);
        EXPECT_NE(run.result.err.find("\n" + c.summary), std::string::npos) << run.result.err;
    }
}

// Regions without a reference come from the read header, which may lack
// contigs of the interval list: those are dropped with a message.
TEST(RunLifecycle, UnknownContigsAreDroppedInNameOrder) {
    const char* names[] = {"c1", "c2", kNoCoor};
    const std::vector<Contig> contigs = {{names[0], 0, 100}, {names[1], 0, 50}, {names[2], 0, 0}};
    IntervalList list;
    std::string text = "zz:1-5,c2:41-60,c1:1-10,aa:3-4,NO_COOR";
    ASSERT_TRUE(list.parse(&text[0]));
    list.sortAndMerge();
    testing::internal::CaptureStderr();
    const std::vector<Interval> regions = buildRegions(contigs, &list);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown contig aa, ignored\nUnknown contig zz, ignored\n");
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].toString(), "c1:1-10");
    EXPECT_EQ(regions[1].toString(), "c2:41-50");
    EXPECT_EQ(regions[2].contig, names[2]);
    EXPECT_EQ(regions[2].end, 0u);
}

}  // namespace
}  // namespace talvoren
