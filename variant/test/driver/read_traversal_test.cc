// Reads through a whole run: a BAM made by samtools from SAM text, walked by
// the test-only recording algo, which lists the reads that start in each exec
// window and the reads of each batch of unplaced reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver_main.h"
#include "readdata/bam_fixture.h"
#include "driver/driver_main_runner.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Contig names and read positions in sample_sam always follow this order, while each read's reach
// is capped by the entry at the same index of `contigs`. In the reordered case chr2 is therefore
// paired with chr3's 700, so chr2 reads stay below 700.
const std::vector<std::pair<std::string, int>> kContigs = {{"chr1", 2500}, {"chr2", 1200}, {"chr3", 700}};

// SAM text over kContigs (or `contigs`) with mapped reads of several shapes
// (clips, deletions, skips that span many windows), unmapped reads placed at
// a mate's position, and reads without coordinate; every read in group g1.
std::string sample_sam(int mapped, int unplaced,
                       const std::vector<std::pair<std::string, int>>& contigs = kContigs) {
    // The header claims unsorted order; make_bam sorts the records before use.
    std::string sam = "@HD\tVN:1.6\tSO:unsorted\n";
    for (const auto& c : contigs) sam += "@SQ\tSN:" + c.first + "\tLN:" + std::to_string(c.second) + "\n";
    sam += "@RG\tID:g1\tSM:s1\n";
    // The generator has a fixed seed, so equal arguments give the same SAM text and the same
    // expected reads on every call. The shift drops the low bits, which repeat quickly in a
    // power-of-two linear congruential generator.
    uint32_t state = 12345;
    auto rnd = [&](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    // `span` is the reference length the CIGAR covers (M, D and N), and `length` is the read
    // length (S, M and I). For example, 20M10D20M covers 50 reference bases with 40 read bases.
    struct Shape {
        const char* cigar;
        int span, length;
    };
    const Shape shapes[] = {{"40M", 40, 40}, {"5S35M", 35, 40}, {"20M10D20M", 50, 40}, {"10M300N30M", 340, 40},
                            {"15M3I22M", 37, 40}};
    // Each read draws the contig, then the shape, then whether it is placed unmapped, then the
    // position, then the strand for mapped reads only. Reordering these draws changes every later
    // read.
    for (int i = 0; i < mapped; ++i) {
        const auto& c = kContigs[rnd(3)];
        const int contigLength = std::min(c.second, contigs[&c - &kContigs[0]].second);
        const Shape& shape = shapes[rnd(5)];
        const bool placedUnmapped = rnd(10) == 0;
        // The bound keeps the whole span inside the contig. On chr3 (700) with 10M300N30M, pos is
        // at most 359, so the read ends by base 699. A placed unmapped read needs only one base.
        const int pos = rnd(contigLength - (placedUnmapped ? 1 : shape.span));
        // The 40 bases are clamped to the contig end, so substr always returns 40 characters.
        const std::string seq = test::test_contig_bases(contigLength).substr(std::min(pos, contigLength - 40), 40);
        // Flag 4 marks a placed unmapped read, which has MAPQ 0 and CIGAR "*". Flag 16 marks the
        // reverse strand. POS is 1-based.
        sam += "r" + std::to_string(i) + "\t" + (placedUnmapped ? "4" : rnd(2) ? "16" : "0") + "\t" + c.first + "\t" +
               std::to_string(pos + 1) + "\t" + (placedUnmapped ? "0\t*" : "60\t" + std::string(shape.cigar)) +
               "\t*\t0\t0\t" + seq + "\t" + std::string(40, 'I') + "\tRG:Z:g1\n";
    }
    // These reads have no contig and no position, and each carries 30 bases.
    for (int i = 0; i < unplaced; ++i)
        sam += "u" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + test::test_contig_bases(30) + "\t" +
               std::string(30, 'I') + "\tRG:Z:g1\n";
    return sam;
}

// A sorted, indexed BAM from SAM text.
std::string make_bam(const test::TempDir& dir, const std::string& name, const std::string& sam, bool index = true) {
    const std::string bam = dir.file(name);
    test::write_file(bam + ".sam", sam);
    // Sorting by coordinate puts the reads without a contig at the end of the BAM. The unindexed
    // failure case passes index false.
    test::samtools({"sort", "--no-PG", "-o", bam, bam + ".sam"});
    if (index) test::samtools({"index", bam});
    return bam;
}

struct RunOutput {
    test::CommandResult result;
    std::string output;
};

// Arguments placed after the algo name go to the recorder. The output path is always the last
// argument.
RunOutput record(const test::TempDir& dir, std::vector<std::string> driverArgs, std::vector<std::string> algoArgs = {}) {
    driverArgs.push_back("--algo");
    driverArgs.push_back("TestOnlyRecorder");
    driverArgs.push_back("--reads");
    driverArgs.push_back("--no_coor");
    driverArgs.insert(driverArgs.end(), algoArgs.begin(), algoArgs.end());
    driverArgs.push_back(dir.file("out.txt"));
    // The old output is removed so that a run which writes nothing reads back as empty, not as the
    // previous run's file.
    unlink(dir.file("out.txt").c_str());
    RunOutput run{test::run_driver_main(driverArgs, dir.path()), ""};
    struct stat st;
    if (stat(dir.file("out.txt").c_str(), &st) == 0) run.output = test::read_file(dir.file("out.txt"));
    return run;
}

// The reads a run's output lists: "contig:name/rg@pos" for every read of a
// coordinate window, "*:name/rg" for unplaced ones; sorted.
std::vector<std::string> reads_seen(const std::string& output) {
    std::vector<std::string> seen;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string region, index, shard, window;
        words >> region >> index >> shard;
        // The contig is the part of the shard field before ':'.
        const std::string contig = shard.substr(0, shard.find(':'));
        while (words >> window) {
            // Each window lists its reads between '{' and its last character, separated by commas.
            // Windows starting with "no_coor" are batches of unplaced reads and are labelled "*".
            const size_t open = window.find('{');
            const bool unplaced = window.compare(0, 7, "no_coor") == 0;
            std::istringstream list(window.substr(open + 1, window.size() - open - 2));
            std::string read;
            while (std::getline(list, read, ',')) seen.push_back((unplaced ? "*" : contig) + ":" + read);
        }
    }
    // Sorting turns both lists into multisets, so window order, line order and duplicates are
    // compared without regard to layout.
    std::sort(seen.begin(), seen.end());
    return seen;
}

// What samtools sees in the BAM, in the same form (0-based positions).
std::vector<std::string> reads_in(const std::string& bam, const std::string& rg) {
    std::vector<std::string> reads;
    // samtools view prints no header by default. Placed unmapped reads keep their contig and so
    // get a position. Only reads with RNAME "*" become "*:" entries.
    std::istringstream lines(test::samtools({"view", bam}));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, flag, contig, pos;
        fields >> name >> flag >> contig >> pos;
        reads.push_back(contig == "*" ? "*:" + name + "/" + rg
                                      : contig + ":" + name + "/" + rg + "@" + std::to_string(std::stoi(pos) - 1));
    }
    std::sort(reads.begin(), reads.end());
    return reads;
}

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += " " + a;
    return text;
}

TEST(ReadTraversal, EveryReadOnceInItsWindowForAnySchedule) {
    test::TempDir dir;
    test::write_test_reference(dir, kContigs);
    const std::string bam = make_bam(dir, "in.bam", sample_sam(400, 30));
    const std::vector<std::string> expected = reads_in(bam, "g1");
    // The region "*" selects only the reads without a contig, so the placed unmapped reads are
    // excluded and the count must be exactly the 30 generated ones.
    const long unplaced = std::stol(test::samtools({"view", "-c", bam, "*"}));
    ASSERT_EQ(unplaced, 30);
    ASSERT_EQ(std::count_if(expected.begin(), expected.end(), [](const std::string& r) { return r[0] == '*'; }),
              unplaced);

    const std::vector<std::string> input = {"-r", dir.file("ref.fa"), "-i", bam};
    struct Case {
        std::vector<std::string> driver, algo;
    };
    // Within each group of one shard size the merged output must be the same.
    const std::vector<std::vector<Case>> groups = {
        {{{"-t", "1", "--progress", "2"}, {}},
         {{"-t", "4"}, {"--margin", "300"}},
         {{"-t", "3", "--inter_traverse_group_steal_policy", "most", "--intra_traverse_group_steal_policy", "last"},
          {}}},
        {{{"-t", "1", "--traverse_param", "250/60"}, {}},
         {{"-t", "4", "--traverse_param", "250/60", "--scheduler_capacity", "1", "--inter_traverse_group_steal_policy",
           "random", "--intra_traverse_group_steal_policy", "random"},
          {"--margin", "100"}}},
        {{{"-t", "8", "--traverse_param", "7/3"}, {}}},
    };
    // Every case must see exactly the expected reads. Whole outputs are compared only within a
    // group, because shard size changes how reads fall into lines.
    for (const auto& group : groups) {
        std::string first;
        for (const Case& c : group) {
            std::vector<std::string> args = input;
            args.insert(args.end(), c.driver.begin(), c.driver.end());
            const RunOutput run = record(dir, args, c.algo);
            const std::string what = joined(c.driver) + joined(c.algo);
            ASSERT_EQ(run.result.status, 0) << what << "\n" << run.result.err;
            EXPECT_EQ(reads_seen(run.output), expected) << what;
            // The first case of a group sets the output the other cases must match.
            if (first.empty()) first = run.output;
            EXPECT_EQ(run.output, first) << what;
            // The summary count includes the unplaced reads.
            EXPECT_NE(run.result.err.find("\nreads: " + std::to_string(expected.size()) + "\n"), std::string::npos)
                << run.result.err;
            // Only the first case ends in "2" (its progress value), and it runs on one thread.
            if (c.driver.back() == "2") {
                // One thread reads every record once: the shard lines add up to all of them.
                long sum = 0;
                int lines = 0;
                std::istringstream err(run.result.err);
                std::string line;
                while (std::getline(err, line)) {
                    const size_t at = line.find(" reads, mem = ");
                    if (at == std::string::npos) continue;
                    // The count is the word just before " reads, mem = ".
                    sum += std::stol(line.substr(line.rfind(' ', at - 1) + 1));
                    ++lines;
                }
                // Four lines are expected: one shard per contig by default plus the unplaced-read
                // shard.
                EXPECT_EQ(lines, 4) << run.result.err;
                EXPECT_EQ(sum, static_cast<long>(expected.size())) << run.result.err;
            }
        }
    }

    // Without a reference the contigs come from the read header.
    const RunOutput noReference = record(dir, {"-i", bam, "-t", "2"});
    ASSERT_EQ(noReference.result.status, 0) << noReference.result.err;
    EXPECT_EQ(reads_seen(noReference.output), expected);
}

TEST(ReadTraversal, ReadFiltersAndReadGroupsOfTheDriver) {
    test::TempDir dir;
    test::write_test_reference(dir, kContigs);
    const std::string bam = make_bam(dir, "in.bam", sample_sam(120, 5));
    const std::vector<std::string> all = reads_in(bam, "g1");

    // Dropping the reads whose names begin with "r1" removes exactly those.
    std::vector<std::string> kept;
    // ":r1" matches r1, r10 to r19 and r100 to r119. Unplaced reads are named u… and always stay.
    for (const std::string& r : all)
        if (r.find(":r1") == std::string::npos) kept.push_back(r);
    ASSERT_LT(kept.size(), all.size());
    const RunOutput filtered = record(dir, {"-r", dir.file("ref.fa"), "-t", "3", "--read_filter",
                                      "TestOnlyReadFilter,drop=r1", "-i", bam});
    ASSERT_EQ(filtered.result.status, 0) << filtered.result.err;
    EXPECT_EQ(reads_seen(filtered.output), kept);

    // A renamed read group reaches every read of that input.
    const RunOutput renamed = record(dir, {"-r", dir.file("ref.fa"), "-t", "2", "--replace_rg", "g1=ID:g2\\tSM:s2", "-i", bam});
    ASSERT_EQ(renamed.result.status, 0) << renamed.result.err;
    EXPECT_EQ(reads_seen(renamed.output), reads_in(bam, "g2"));

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string tail;
    };
    // An init failure exits with status 1, while a bad option is reported as an "Error:" with
    // status 255. In both cases no output file may appear.
    const Case failures[] = {
        {{"--read_filter", "TestOnlyReadFilter,fail_init=1", "--read_filter", "TestOnlyReadFilter", "-i", bam}, 1,
         "Failed to initialize some read filters\n"},
        {{"--replace_rg", "g1", "-i", bam}, 255, "Error: replace_rg: Invalid option \"g1\"\n\n"},
    };
    for (const Case& c : failures) {
        std::vector<std::string> args = {"-r", dir.file("ref.fa")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunOutput run = record(dir, args);
        EXPECT_EQ(run.result.status, c.status) << joined(c.args) << "\n" << run.result.err;
        const std::string& err = run.result.err;
        ASSERT_GE(err.size(), c.tail.size()) << err;
        EXPECT_EQ(err.substr(err.size() - c.tail.size()), c.tail) << err;
        EXPECT_EQ(run.output, "") << joined(c.args);
    }
}

TEST(ReadTraversal, UnusableInputsStopTheRun) {
    test::TempDir dir;
    test::write_test_reference(dir, kContigs);
    // With chr2 at 1100 in the header, sample_sam caps chr2 positions at 1100, so the BAM is valid
    // and only its length disagrees with the reference.
    const std::string shorter = make_bam(dir, "shorter.bam", sample_sam(20, 0, {{"chr1", 2500}, {"chr2", 1100}, {"chr3", 700}}));
    const std::string reordered =
        make_bam(dir, "reordered.bam", sample_sam(20, 0, {{"chr1", 2500}, {"chr3", 700}, {"chr2", 1200}}));
    // The BAM is written without an index, so the driver finds no index file for it.
    const std::string unindexed = make_bam(dir, "unindexed.bam", sample_sam(20, 0), false);
    const std::string missing = dir.file("missing.bam");
    const std::pair<std::string, std::string> cases[] = {
        {shorter, "Contig chr2 has different size in the bam files than in the reference\n"},
        {reordered, "Contigs in bam file " + reordered + " are not in the same order as the reference contigs."},
        {unindexed, "Failed to load index file " + dir.file("unindexed.bai")},
        {missing, "Failed to open " + missing + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const RunOutput run = record(dir, {"-r", dir.file("ref.fa"), "-i", c.first});
        // Every one of these cases must end with status 1 before any output is written.
        EXPECT_EQ(run.result.status, 1) << c.first << "\n" << run.result.err;
        const std::string& err = run.result.err;
        // After the command line, which names every input anyway.
        EXPECT_NE(err.find(c.second, err.find('\n')), std::string::npos) << err;
        EXPECT_EQ(run.output, "") << c.first;
    }
}

}  // namespace
}  // namespace talvoren
