// The six metric algos against the peer tool's collectors on one small paired
// BAM with unpaired and unplaced reads. The peer runs its collectors in one
// process; its chart step is a stub, since only its tables are compared.
//
// Deliberate differences, not compared:
// - AlignmentStat: the peer's extra columns (read-length spread, improper
//   pairs, clipping); forward-strand C-to-T conversions are not mismatches
//   here (the fixture has none, so the mismatch columns are compared).
// - InsertSizeMetricAlgo: WIDTH_OF_95_PERCENT and MODE_INSERT_SIZE are the
//   peer's only.
// - BaseDistributionByCycle: reverse-strand bases are counted as stored, the
//   peer complements them; PCT_A + PCT_T, PCT_C + PCT_G and PCT_N agree.
// - MeanQualityByCycle and QualDistribution skip QC-failed reads; the peer is
//   asked to do the same (PF_READS_ONLY).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "algo/metrics/metrics_fixture.h"
#include "algo/metrics/metrics_tables.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using test::MetricsTable;

double num(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

void expect_close(double ours, double peer, const std::string& what) {
    EXPECT_NEAR(ours, peer, 1e-5 + 1e-4 * std::fabs(peer)) << what;
}

// Every column of `ours` that the peer has too, in the rows with the same key
// in column `keyColumn`.
void compare_rows(const MetricsTable& ours, const MetricsTable& peer, const std::string& keyColumn,
                  const std::vector<std::string>& skip, const std::string& what) {
    const int ok = ours.column(keyColumn), pk = peer.column(keyColumn);
    ASSERT_GE(ok, 0) << what;
    ASSERT_GE(pk, 0) << what;
    ASSERT_EQ(ours.rows.size(), peer.rows.size()) << what;
    for (const auto& orow : ours.rows) {
        const std::vector<std::string>* prow = nullptr;
        for (const auto& r : peer.rows)
            if (r[pk] == orow[ok]) prow = &r;
        ASSERT_NE(prow, nullptr) << what << " row " << orow[ok];
        for (size_t c = 0; c < ours.columns.size(); ++c) {
            const std::string& name = ours.columns[c];
            if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
            const int p = peer.column(name);
            if (p < 0) continue;
            expect_close(num(orow[c]), num((*prow)[p]), what + " " + orow[ok] + " " + name);
        }
    }
}

TEST(MetricsPeer, SixMetricsAgreeWithThePeerCollectors) {
    const std::string peer = "/usr/bin/PicardCommandLine";
    if (access(peer.c_str(), X_OK) != 0) GTEST_SKIP() << "picard-tools is not installed";
    test::TempDir dir;
    test::MetricsReference ref(dir.path());
    const std::string bam = dir.file("in.bam");
    test::make_indexed_bam(test::metrics_sam(ref, 150, 60, 5), bam);

    test::WalkSettings walk;
    walk.shardSize = 1000;
    walk.threads = 2;
    test::walk_metrics(ref.path, bam,
                       {{"AlignmentStat", dir.file("aln.txt")},
                        {"MeanQualityByCycle", dir.file("mq.txt")},
                        {"QualDistribution", dir.file("qd.txt")},
                        {"InsertSizeMetricAlgo", dir.file("is.txt")},
                        {"QualityYield", dir.file("qy.txt")},
                        {"BaseDistributionByCycle", dir.file("bd.txt")}},
                       walk);

    test::write_file(dir.file("Rscript"), "#!/bin/sh\nexit 0\n");
    chmod(dir.file("Rscript").c_str(), 0755);
    const std::string prefix = dir.file("peer");
    test::CommandResult r = test::run_command(
        {peer, "CollectMultipleMetrics", "I=" + bam, "O=" + prefix, "R=" + ref.path, "PROGRAM=null",
         "PROGRAM=CollectAlignmentSummaryMetrics", "PROGRAM=CollectInsertSizeMetrics",
         "PROGRAM=QualityScoreDistribution", "PROGRAM=MeanQualityByCycle", "PROGRAM=CollectBaseDistributionByCycle",
         "PROGRAM=CollectQualityYieldMetrics", "EXTRA_ARGUMENT=MeanQualityByCycle::PF_READS_ONLY=true",
         "EXTRA_ARGUMENT=QualityScoreDistribution::PF_READS_ONLY=true", "VALIDATION_STRINGENCY=SILENT"},
        {"PATH=" + dir.path() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")});
    ASSERT_EQ(r.status, 0) << r.err;

    auto ours = [&](const char* f) { return test::read_tables(dir.file(f)); };
    auto theirs = [&](const char* suffix) { return test::read_tables(prefix + suffix); };

    compare_rows(ours("aln.txt").at(0), theirs(".alignment_summary_metrics").at(0), "CATEGORY", {}, "AlignmentStat");

    auto is = ours("is.txt"), pis = theirs(".insert_size_metrics");
    compare_rows(is.at(0), pis.at(0), "PAIR_ORIENTATION", {}, "InsertSize");
    compare_rows(is.at(1), pis.at(1), "insert_size", {}, "InsertSize histogram");

    compare_rows(ours("qd.txt").at(0), theirs(".quality_distribution_metrics").at(0), "QUALITY", {}, "QualDistribution");
    compare_rows(ours("mq.txt").at(0), theirs(".quality_by_cycle_metrics").at(0), "CYCLE", {}, "MeanQualityByCycle");
    compare_rows(ours("qy.txt").at(0), theirs(".quality_yield_metrics").at(0), "TOTAL_READS", {}, "QualityYield");

    const MetricsTable bd = ours("bd.txt").at(0), pbd = theirs(".base_distribution_by_cycle_metrics").at(0);
    ASSERT_EQ(bd.rows.size(), pbd.rows.size());
    for (size_t i = 0; i < bd.rows.size(); ++i) {
        const auto& o = bd.rows[i];
        const auto& p = pbd.rows[i];
        ASSERT_EQ(o[0] + ":" + o[1], p[0] + ":" + p[1]);
        const std::string at = "cycle " + o[0] + ":" + o[1];
        expect_close(num(o[2]) + num(o[5]), num(p[2]) + num(p[5]), at + " A+T");
        expect_close(num(o[3]) + num(o[4]), num(p[3]) + num(p[4]), at + " C+G");
        expect_close(num(o[6]), num(p[6]), at + " N");
    }
}

}  // namespace
}  // namespace talvoren
