// The metric algos through their engines: exact files for hand-made inputs,
// independence from shard size, engine sets and range cuts, the counting rule
// of reads at region edges, set-up errors and help mode.

#include <gtest/gtest.h>

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/algo_registry.h"
#include "algo/metrics/metrics_fixture.h"
#include "algo/metrics/metrics_tables.h"
#include "base/exception.h"
#include "readdata/BamHandle.h"
#include "readdata/bam_fixture.h"
#include "readdata/fasta_reader.h"
#include "readdata/read_cache.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

const char* const kSix[] = {"AlignmentStat", "MeanQualityByCycle", "QualDistribution",
                            "InsertSizeMetricAlgo", "QualityYield", "BaseDistributionByCycle"};

// The file without its first line (the command line).
std::string body(const std::string& path) {
    const std::string text = test::read_file(path);
    return text.substr(text.find('\n') + 1);
}

class MetricsFiles : public ::testing::Test {
protected:
    MetricsFiles() : ref(dir.path()) {}

    // Runs one algo (its options, then the output) over a BAM of the header
    // and `lines`; the file without its first line.
    std::string run(const std::string& lines, std::vector<std::string> words, int shardSize = 100000) {
        const std::string bam = dir.file("in" + std::to_string(++runs) + ".bam");
        test::make_indexed_bam(test::metrics_sam_header(ref) + lines, bam);
        const std::string out = dir.file("out" + std::to_string(runs) + ".txt");
        words.push_back(out);
        test::WalkSettings walk;
        walk.shardSize = shardSize;
        test::walk_metrics(ref.path, bam, {words}, walk);
        return body(out);
    }
    const std::string& chr1() const { return ref.contigs[0].second; }

    test::TempDir dir;
    test::MetricsReference ref;
    int runs = 0;
};

TEST_F(MetricsFiles, EmptyInputGivesTheTitlesAlone) {
    for (const auto& c : test::empty_metrics_files()) EXPECT_EQ(run("", {c.algo}), c.body) << c.algo;
}

TEST_F(MetricsFiles, HeaderLineRecordsTheCommandLine) {
    const std::string bam = dir.file("h.bam");
    test::make_indexed_bam(test::metrics_sam_header(ref), bam);
    test::walk_metrics(ref.path, bam,
                       {{"AlignmentStat", "--adapter_seq", "", dir.file("a.txt")}}, {});
    const std::string prefix = "#TalvorenCommandLine: driver -r " + ref.path + " -i " + bam + " --algo ";
    EXPECT_EQ(test::read_file(dir.file("a.txt")).substr(0, test::read_file(dir.file("a.txt")).find('\n')),
              prefix + "AlignmentStat --adapter_seq '' " + dir.file("a.txt"));
}

// Hand-made reads with known answers; each case is a single data row or table.
TEST_F(MetricsFiles, HandMadeReadsGiveKnownRows) {
    // A forward read with a reference C read as T, and a reverse read with a
    // reference G read as A, each over 50 bases of chr1.
    size_t c = chr1().find('C', 100), g = chr1().find('G', 300);
    std::string fwd = chr1().substr(c - 10, 50), rev = chr1().substr(g - 10, 50);
    fwd[10] = 'T';
    rev[10] = 'A';
    const std::string q50(50, 'I');
    auto unpaired = [&](int flag, size_t pos, const std::string& seq) {
        return "r\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos + 1) + "\t60\t" +
               std::to_string(seq.size()) + "M\t*\t0\t0\t" + seq + "\t" + q50.substr(0, seq.size()) + "\tRG:Z:rg1\n";
    };
    const std::string alnTitleEnd = "PCT_ADAPTER\n";
    auto alnRow = [&](const std::string& out) { return out.substr(out.find(alnTitleEnd) + alnTitleEnd.size()); };
    EXPECT_EQ(alnRow(run(unpaired(0, c - 10, fwd), {"AlignmentStat"})),
              "UNPAIRED\t1\t1\t1.000000\t0\t1\t1.000000\t50\t1\t50\t50\t0.000000\t0.000000\t0.000000\t0.000000\t"
              "50.000000\t0\t0.000000\t0\t1.000000\t0.000000\t0.000000\n\n");
    // The mismatch is the one no-call-or-mismatch base of cycle 40 of a
    // single read: a bad cycle.
    EXPECT_EQ(alnRow(run(unpaired(16, g - 10, rev), {"AlignmentStat"})),
              "UNPAIRED\t1\t1\t1.000000\t0\t1\t1.000000\t50\t1\t50\t50\t1.000000\t0.020000\t0.020000\t0.000000\t"
              "50.000000\t0\t0.000000\t1\t0.000000\t0.000000\t0.000000\n\n");

    // Qualities 10, 20, 30, 40 on a reverse read: cycle 1 holds the last.
    EXPECT_EQ(run("r\t16\tchr1\t11\t60\t4M\t*\t0\t0\tACGT\t+5?I\tRG:Z:rg1\n", {"MeanQualityByCycle"}),
              "CYCLE\tMEAN_QUALITY\n1\t40.000000\n2\t30.000000\n3\t20.000000\n4\t10.000000\n\n\n\n");
    // Without stored qualities (255 each) the bases count at the last
    // quality of the table; the no-call does not count.
    EXPECT_EQ(run("r\t0\tchr1\t11\t60\t4M\t*\t0\t0\tACNT\t*\tRG:Z:rg1\n", {"QualDistribution"}),
              "QUALITY\tCOUNT_OF_Q\n127\t3\n\n\n\n");
    // Qualities 19, 20, 29, 30 on a PF read and on a QC-failed one.
    EXPECT_EQ(run("a\t0\tchr1\t11\t60\t4M\t*\t0\t0\tACGT\t45>?\tRG:Z:rg1\n"
                  "b\t512\tchr1\t12\t60\t4M\t*\t0\t0\tACGT\t45>?\tRG:Z:rg1\n",
                  {"QualityYield"}),
              "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\t"
              "PF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD\n2\t1\t4\t8\t4\t6\t3\t2\t1\t9\t4\n\n");
    // A reverse read stored as ACG was read as G, C, A (not complemented).
    EXPECT_EQ(run("r\t16\tchr1\t11\t60\t3M\t*\t0\t0\tACG\tIII\tRG:Z:rg1\n", {"BaseDistributionByCycle"}),
              "READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N\n"
              "1\t1\t0.000000\t0.000000\t100.000000\t0.000000\t0.000000\n"
              "1\t2\t0.000000\t100.000000\t0.000000\t0.000000\t0.000000\n"
              "1\t3\t100.000000\t0.000000\t0.000000\t0.000000\t0.000000\n\n");
}

// Second reads of FR pairs with template lengths; each pair is counted
// through its second read only.
std::string pairs(const std::vector<int>& sizes, int flags1 = 99, int flags2 = 147) {
    std::string sam;
    int k = 0;
    for (int size : sizes) {
        const int p = 1001 + 10 * k, m = p + size - 10;
        const std::string name = "t" + std::to_string(k++);
        sam += name + "\t" + std::to_string(flags1) + "\tchr1\t" + std::to_string(p) + "\t60\t10M\t=\t" +
               std::to_string(m) + "\t" + std::to_string(size) + "\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\n";
        sam += name + "\t" + std::to_string(flags2) + "\tchr1\t" + std::to_string(m) + "\t60\t10M\t=\t" +
               std::to_string(p) + "\t-" + std::to_string(size) + "\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\n";
    }
    return sam;
}

TEST_F(MetricsFiles, InsertSizeStatisticsAndCut) {
    const std::string title0 = "WIDTH_OF_99_PERCENT\n";
    auto tables = [&](const std::string& out) { return out.substr(out.find(title0) + title0.size()); };
    // Median 100, deviation 0: the cut at 100 drops 101 from the histogram
    // and the mean, not from the extremes and widths.
    EXPECT_EQ(tables(run(pairs({100, 100, 101}), {"InsertSizeMetricAlgo"})),
              "100.000000\t0.000000\t100\t101\t100.000000\t0.000000\t3\tFR\t1\t1\t1\t1\t1\t1\t3\t3\t3\t3\n\n"
              "insert_size\tAll_Reads.fr_count\n100\t2\n\n");
    EXPECT_EQ(tables(run(pairs({100, 100, 101}), {"InsertSizeMetricAlgo", "--hist_width", "1000"})),
              "100.000000\t0.000000\t100\t101\t100.333333\t0.577350\t3\tFR\t1\t1\t1\t1\t1\t1\t3\t3\t3\t3\n\n"
              "insert_size\tAll_Reads.fr_count\n100\t2\n101\t1\n\n");
    // Duplicate second reads and first reads are not counted; QC-failed are.
    EXPECT_EQ(tables(run(pairs({100}, 99, 147 | 0x400) + pairs({200}, 99 | 0x200, 147 | 0x200),
                         {"InsertSizeMetricAlgo"})),
              "200.000000\t0.000000\t200\t200\t200.000000\t0.000000\t1\tFR\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1\n\n"
              "insert_size\tAll_Reads.fr_count\n200\t1\n\n");
}

TEST_F(MetricsFiles, OrientationsAtTheMinimumShareAreLeftOut) {
    // 20 FR pairs and 1 tandem pair: with ratio 0.05 the threshold is 1, so
    // the tandem pair is left out; with 0 it is reported.
    std::vector<int> fr(20, 300);
    const std::string sam = pairs(fr) + pairs({300}, 65, 129);
    const std::string hist = "insert_size";
    std::string out = run(sam, {"InsertSizeMetricAlgo"});
    EXPECT_EQ(out.substr(out.find(hist)), "insert_size\tAll_Reads.fr_count\n300\t20\n\n");
    out = run(sam, {"InsertSizeMetricAlgo", "--min_read_ratio", "0"});
    EXPECT_EQ(out.substr(out.find(hist)), "insert_size\tAll_Reads.fr_count\tAll_Reads.tandem_count\n300\t20\t1\n\n");
}

TEST_F(MetricsFiles, CategoryRowsFollowThePairing) {
    // The categories of the last run's rows.
    auto categories = [&](const std::string&) {
        const auto tables = test::read_tables(dir.file("out" + std::to_string(runs) + ".txt"));
        std::string names;
        for (const auto& row : tables.at(0).rows) names += row[0] + " ";
        return names;
    };
    run(pairs({300, 250}), {"AlignmentStat"});
    EXPECT_EQ(categories(""), "FIRST_OF_PAIR SECOND_OF_PAIR PAIR ");
    run("r\t0\tchr1\t11\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1\n", {"AlignmentStat"});
    EXPECT_EQ(categories(""), "UNPAIRED ");
    run(pairs({300}) + "r\t0\tchr1\t2001\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1\n", {"AlignmentStat"});
    EXPECT_EQ(categories(""), "FIRST_OF_PAIR SECOND_OF_PAIR PAIR UNPAIRED ");
    // Only second reads of pairs (the first ones filtered out upstream): the
    // UNPAIRED row alone, with zeros.
    run(pairs({300}, 99 | 0x100, 147), {"AlignmentStat"});
    EXPECT_EQ(categories(""), "UNPAIRED ");
}

// Every file is the same whatever the shard size, the number of engine sets
// and the cut of shards into ranges.
TEST(MetricsWalk, OutputsDoNotDependOnShardsOrEngines) {
    test::TempDir dir;
    test::MetricsReference ref(dir.path());
    const std::string bam = dir.file("in.bam");
    test::make_indexed_bam(test::metrics_sam(ref, 200, 80, 9), bam);
    const struct {
        int shardSize, threads;
    } runs[] = {{100000, 1}, {337, 3}, {50, 4}, {1, 2}};
    std::vector<std::string> first;
    for (const auto& r : runs) {
        const std::string sub = dir.file("run" + std::to_string(r.shardSize));
        mkdir(sub.c_str(), 0755);
        std::vector<test::AlgoWords> algos;
        for (const char* name : kSix) algos.push_back({name, sub + "/" + name + ".txt"});
        test::WalkSettings walk;
        walk.shardSize = r.shardSize;
        walk.threads = r.threads;
        test::walk_metrics(ref.path, bam, algos, walk);
        for (size_t i = 0; i < algos.size(); ++i) {
            const std::string text = body(algos[i][1]);
            if (first.size() < algos.size())
                first.push_back(text);
            else
                EXPECT_EQ(text, first[i]) << kSix[i] << " with shards of " << r.shardSize;
        }
    }
}

// Over a list of regions every read overlapping them is counted once: the
// same number of reads as samtools' multi-region count.
TEST(MetricsWalk, ReadsAtRegionEdgesAreCountedOnce) {
    test::TempDir dir;
    test::MetricsReference ref(dir.path());
    const std::string bam = dir.file("in.bam");
    test::make_indexed_bam(test::metrics_sam(ref, 300, 100, 21), bam);
    test::WalkSettings walk;
    walk.regions = {"chr1:100-600", "chr1:650-1200", "chr1:1200-2000", "chr2:0-500", "chr2:520-530"};
    walk.noCoor = false;
    std::string expected;
    for (int shardSize : {100000, 97}) {
        walk.shardSize = shardSize;
        const std::string out = dir.file("qy" + std::to_string(shardSize) + ".txt");
        test::walk_metrics(ref.path, bam, {{"QualityYield", out}}, walk);
        const auto tables = test::read_tables(out);
        const auto& row = tables.at(0).rows.at(0);
        const std::string count = test::samtools({"view", "-c", "-M", "-F", "0x900", bam, "chr1:101-600",
                                                  "chr1:651-1200", "chr1:1201-2000", "chr2:1-500", "chr2:521-530"});
        EXPECT_EQ(row[0] + "\n", count) << "shards of " << shardSize;
        if (expected.empty()) expected = body(out);
        EXPECT_EQ(body(out), expected);
    }
}

// Set-up errors, each a clear InvalidArgument.
TEST(MetricsSetUp, BadArgumentsAreRejected) {
    test::TempDir dir;
    test::MetricsReference ref(dir.path());
    const std::string bam = dir.file("in.bam");
    test::make_indexed_bam(test::metrics_sam_header(ref), bam);
    FAHandle fa(ref.path.c_str());
    std::unique_ptr<BAMHandle> input(BAMHandle::openFile(bam.c_str(), &fa, true));
    std::vector<BAMHandle*> inputs{input.get()};
    ReadCache cache(inputs);
    const std::string out = dir.file("o.txt");
    const struct {
        bool reference, reads;
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {true, true, {"InsertSizeMetricAlgo", "--min_read_ratio", "0.6", out},
         "Error: InsertSizeMetricAlgo: min_read_ratio value 0.6 is out of range [0.000000, 0.500000].\n"},
        {true, true, {"InsertSizeMetricAlgo", "--deviation", "-1", out},
         "Error: InsertSizeMetricAlgo: deviation value -1 is not a double >= 0.000000.\n"},
        {true, true, {"InsertSizeMetricAlgo", "--hist_width", "-5", out},
         "Error: InsertSizeMetricAlgo: hist_width value -5 is not an integer >= 0.\n"},
        {true, true, {"InsertSizeMetricAlgo", "--hist_width", "abc", out},
         "Error: InsertSizeMetricAlgo: Invalid hist_width value abc.\n"},
        {true, true, {"QualityYield", "--include_secondary", "yes", out},
         "QualityYield: set true or false for argument include_secondary"},
        {true, true, {"BaseDistributionByCycle", "--pf_reads_only", "1", out},
         "BaseDistributionByCycle: set true or false for argument pf_reads_only"},
        {true, true, {"BaseDistributionByCycle", "--bogus", out}, "BaseDistributionByCycle: unknown option"},
        {true, true, {"QualDistribution", "--bogus", out}, "QualDistribution: unknown option"},
        {true, true, {"AlignmentStat", "--bogus", out}, "AlignmentStat: invalid option ?"},
        {true, true, {"MeanQualityByCycle"}, "MeanQualityByCycle: missing output file"},
        {true, true, {"QualDistribution", out, out}, "QualDistribution: extra argument after output"},
        {false, true, {"QualityYield", out}, "Error: QualityYield: Missing reference"},
        {false, false, {"QualityYield", out}, "Error: QualityYield: Missing reference and bam input"},
        {true, false, {"AlignmentStat", out}, "Error: AlignmentStat: Missing bam input"},
        {true, true, {"AlignmentStat", dir.file("no/such/dir.txt")},
         "cannot open file " + dir.file("no/such/dir.txt") + ", No such file or directory"},
    };
    for (const auto& c : cases) {
        AlgoContext ctx;
        ctx.reference = c.reference ? &fa : nullptr;
        ctx.readCache = c.reads ? &cache : nullptr;
        std::vector<char*> argv;
        for (const std::string& w : c.words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        optind = 0;
        opterr = 0;
        try {
            std::unique_ptr<Algo> algo(createAlgo(ctx, (int)c.words.size(), argv.data()));
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        opterr = 1;
    }
}

TEST(MetricsSetUp, HelpModePrintsUsageAndCreatesNothing) {
    test::TempDir dir;
    AlgoContext ctx;
    ctx.mode = kModeHelp;
    const std::string out = dir.file("o.txt");
    const struct {
        const char* algo;
        std::string usage;
    } cases[] = {
        {"MeanQualityByCycle",
         "Usage for MeanQualityByCycle:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
         "         --algo MeanQualityByCycle mq_metrics.txt\n\nOptions for MeanQualityByCycle:\n"},
        {"InsertSizeMetricAlgo",
         "Usage for InsertSizeMetricAlgo:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
         "\t\t  --algo InsertSizeMetricAlgo is_metrics\n\nOptions for InsertSizeMetricAlgo:\n      --deviation"},
    };
    for (const auto& c : cases) {
        test::CaptureFd err(2);
        std::string name = c.algo;
        char* argv[] = {&name[0], const_cast<char*>(out.c_str()), nullptr};
        optind = 0;
        std::unique_ptr<Algo> algo(createAlgo(ctx, 2, argv));
        const std::string printed = err.finish();
        EXPECT_EQ(printed.substr(0, c.usage.size()), c.usage);
        EXPECT_TRUE(algo->modes & (1u << 31));
    }
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST(MetricsSetUp, AlgosAreRegisteredInTheMetricsGroup) {
    for (const char* name : kSix) {
        auto it = algo_registry().find(name);
        ASSERT_NE(it, algo_registry().end()) << name;
        EXPECT_EQ(it->second->group, "Metrics");
        EXPECT_TRUE(it->second->listed());
    }
}

}  // namespace
}  // namespace talvoren
