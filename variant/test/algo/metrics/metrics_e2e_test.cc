// The six metric algos through the driver binary in one run: the files are
// the same for any thread count and shard size, and the same as the engines
// give when the tests' own walker drives them (whose tables the engine-level
// tests check), over whole contigs with the unplaced reads and over a BED
// file of intervals.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "algo/metrics/metrics_fixture.h"
#include "algo/metrics/metrics_tables.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

struct Output {
    const char* algo;
    const char* file;
};
const Output kSix[] = {{"AlignmentStat", "aln.txt"},      {"MeanQualityByCycle", "mq.txt"},
                       {"QualDistribution", "qd.txt"},    {"InsertSizeMetricAlgo", "is.txt"},
                       {"QualityYield", "qy.txt"},        {"BaseDistributionByCycle", "bd.txt"}};

// The first line of a file, and the rest.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
std::string rest(const std::string& text) { return text.substr(text.find('\n') + 1); }

class MetricsDriver : public ::testing::Test {
protected:
    MetricsDriver() : ref(dir.path()) {}

    // Runs the driver with `options` and the six algos writing into a new
    // directory; checks the command line each file begins with, and returns
    // the six files without it.
    std::vector<std::string> drive(const std::string& bam, const std::vector<std::string>& options) {
        const std::string out = dir.file("drive" + std::to_string(++runs));
        mkdir(out.c_str(), 0755);
        std::vector<std::string> args{"-r", ref.path, "-i", bam};
        args.insert(args.end(), options.begin(), options.end());
        std::string commandLine = TALVOREN_DRIVER_PATH;
        for (const std::string& a : args) commandLine += " " + a;
        for (const Output& o : kSix) args.insert(args.end(), {"--algo", o.algo, out + "/" + o.file});
        const test::CommandResult r = test::run_driver(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> bodies;
        for (const Output& o : kSix) {
            const std::string path = out + "/" + o.file;
            const std::string text = test::read_file(path);
            EXPECT_EQ(first_line(text), "#TalvorenCommandLine: " + commandLine + " --algo " + o.algo + " " + path);
            bodies.push_back(rest(text));
        }
        return bodies;
    }

    // The six files the in-test walker writes, without their first line.
    std::vector<std::string> walk(const std::string& bam, const test::WalkSettings& settings) {
        const std::string out = dir.file("walk" + std::to_string(++runs));
        mkdir(out.c_str(), 0755);
        std::vector<test::AlgoWords> algos;
        for (const Output& o : kSix) algos.push_back({o.algo, out + "/" + o.file});
        test::walk_metrics(ref.path, bam, algos, settings);
        std::vector<std::string> bodies;
        for (const Output& o : kSix) bodies.push_back(rest(test::read_file(out + "/" + o.file)));
        return bodies;
    }

    test::TempDir dir;
    test::MetricsReference ref;
    int runs = 0;
};

// Thread counts and shard sizes (--traverse_param) of the driver runs.
const std::vector<std::vector<std::string>> kSettings = {
    {"-t", "1"}, {"-t", "8"}, {"-t", "8", "--traverse_param", "337"}, {"-t", "3", "--traverse_param", "50"}};

TEST_F(MetricsDriver, OneRunGivesTheWalkersFilesForAnyThreadsAndShards) {
    const struct {
        const char* what;
        int pairs, unpaired;
    } inputs[] = {{"mixed", 200, 80}, {"pairs only", 60, 0}, {"unpaired only", 0, 60}};
    for (const auto& in : inputs) {
        const std::string bam = dir.file("in" + std::to_string(runs) + ".bam");
        test::make_indexed_bam(test::metrics_sam(ref, in.pairs, in.unpaired, 17), bam);
        const std::vector<std::string> expected = walk(bam, {});
        for (const auto& options : kSettings) {
            const std::vector<std::string> got = drive(bam, options);
            std::string how = in.what;
            for (const std::string& o : options) how += " " + o;
            for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << kSix[i].algo << ", " << how;
        }
    }
}

TEST_F(MetricsDriver, IntervalsFromABedFile) {
    const std::string bam = dir.file("in.bam");
    test::make_indexed_bam(test::metrics_sam(ref, 300, 100, 21), bam);
    // Adjacent and separate intervals; the unplaced reads are not walked.
    test::WalkSettings settings;
    settings.regions = {"chr1:100-600", "chr1:650-1200", "chr1:1200-2000", "chr2:0-500", "chr2:520-530"};
    settings.noCoor = false;
    const std::vector<std::string> expected = walk(bam, settings);
    const std::string bed = dir.file("regions.bed");
    test::write_file(bed, "chr1\t100\t600\nchr1\t650\t1200\nchr1\t1200\t2000\nchr2\t0\t500\nchr2\t520\t530\n");
    for (auto options : kSettings) {
        options.insert(options.end(), {"--interval", bed});
        const std::vector<std::string> got = drive(bam, options);
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << kSix[i].algo << ", " << options[1];
    }
}

TEST_F(MetricsDriver, EmptyInputGivesTheTitlesAlone) {
    const std::string bam = dir.file("empty.bam");
    test::make_indexed_bam(test::metrics_sam_header(ref), bam);
    for (const auto& options : {kSettings.front(), kSettings.back()}) {
        const std::vector<std::string> got = drive(bam, options);
        for (size_t i = 0; i < got.size(); ++i) {
            bool found = false;
            for (const auto& e : test::empty_metrics_files()) {
                if (e.algo != std::string(kSix[i].algo)) continue;
                found = true;
                EXPECT_EQ(got[i], e.body) << e.algo;
            }
            EXPECT_TRUE(found) << kSix[i].algo;
        }
    }
}

}  // namespace
}  // namespace talvoren
