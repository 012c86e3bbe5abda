// BaseDistributionByCycle: the base distribution accumulator and its algo.

#include "algo/metrics/base_distribution_by_cycle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "algo/algo_registry.h"
#include "algo/option_table.h"
#include "base/exception.h"
#include "readdata/read.h"

namespace talvoren {

namespace {

// Base letter -> class: 0 A, 1 C, 2 G, 3 T, 4 anything else.
struct BaseClasses {
    uint8_t code[256];
    BaseClasses() {
        // Every byte value starts in class 4, so any byte other than the eight upper- and
        // lower-case letters below is counted in the PCT_N column.
        std::fill(std::begin(code), std::end(code), 4);
        code['A'] = code['a'] = 0;
        code['C'] = code['c'] = 1;
        code['G'] = code['g'] = 2;
        code['T'] = code['t'] = 3;
    }
};
// One table is built during static initialization and only read afterwards; handleRead indexes it
// directly by each base byte.
const BaseClasses kClasses;

}  // namespace

// The new accumulator keeps this builder as its settings pointer, so the builder has to outlive
// every accumulator it creates.
ReadMetrics* BaseDistributionByCycleMetricsBuilder::create() const { return new BaseDistributionByCycleMetrics(this); }

void BaseDistributionByCycleMetrics::grow(size_t n) {
    // Only lengthens, padding with zeros, and resizes all twelve vectors together, so
    // totals[0].size() stands for the length of every one of them.
    if (n <= totals[0].size()) return;
    for (int e = 0; e < 2; ++e) {
        for (int b = 0; b < 5; ++b) baseCounts[e][b].resize(n, 0);
        totals[e].resize(n, 0);
    }
}

void BaseDistributionByCycleMetrics::handleRead(const BAMRead* read, const std::string&, Locus) {
    const uint16_t f = read->flag;
    // Skips QC-failed reads (0x200) when pf_reads_only is set and unmapped reads (0x4) when
    // aligned_reads_only is set. Secondary (0x100) and supplementary (0x800) records are always
    // skipped.
    if ((settings->pfReadsOnly && (f & 0x200)) || (settings->alignedReadsOnly && (f & 0x4)) || (f & (0x100 | 0x800)))
        return;
    // Counted before the length test, so an accepted read without bases still adds to count().
    ++reads;
    const int n = read->len;
    if (n <= 0) return;
    grow(n);
    // Read end 2 needs both the paired (0x1) and second-of-pair (0x80) bits; any other read goes
    // to end 1, including one with 0x80 alone.
    const int e = (f & 0x81) == 0x81 ? 1 : 0;
    const uint8_t* bases = const_cast<BAMRead*>(read)->getBases();
    const bool reverse = f & 0x10;
    for (int i = 0; i < n; ++i) {
        // Reverse reads are walked backwards in cycle: with n = 100, stored base 0 lands at cycle
        // index 99 and stored base 99 at index 0.
        const int cycle = reverse ? n - 1 - i : i;
        baseCounts[e][kClasses.code[bases[i]]][cycle] += 1.0;
        ++totals[e][cycle];
    }
}

void BaseDistributionByCycleMetrics::merge(const ReadMetrics* other) {
    // The cast relies on other being a BaseDistributionByCycleMetrics.
    const auto* o = static_cast<const BaseDistributionByCycleMetrics*>(other);
    reads += o->reads;
    const size_t n = o->totals[0].size();
    // Growing first to the other's length lets the loops below run over its n cycles only; cells
    // beyond n keep their own counts.
    grow(n);
    for (int e = 0; e < 2; ++e) {
        for (int b = 0; b < 5; ++b)
            for (size_t c = 0; c < n; ++c) baseCounts[e][b][c] += o->baseCounts[e][b][c];
        for (size_t c = 0; c < n; ++c) totals[e][c] += o->totals[e][c];
    }
}

void BaseDistributionByCycleMetrics::reset() {
    for (int e = 0; e < 2; ++e) {
        for (int b = 0; b < 5; ++b) baseCounts[e][b].clear();
        totals[e].clear();
    }
    reads = 0;
}

void BaseDistributionByCycleMetrics::getTitles(std::vector<std::string>& titles) const {
    titles.assign(1, "READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N");
}

void BaseDistributionByCycleMetrics::getTextOutputs(std::vector<std::vector<std::string>>& lines) const {
    lines.assign(1, std::vector<std::string>());
    const size_t L = totals[0].size();
    // Both ends always share one length, so end-2 rows are printed only when some end-2 cycle
    // holds a base, not merely because the vectors exist.
    const bool end2 = std::any_of(totals[1].begin(), totals[1].end(), [](int64_t t) { return t > 0; });
    char buf[256];
    // A cycle without bases prints 0/0 as the C library prints a not-a-number.
    for (int e = 0; e < (end2 ? 2 : 1); ++e) {
        for (size_t j = 0; j < L; ++j) {
            const double t = static_cast<double>(totals[e][j]);
            // End-2 cycles continue after end 1: with L = 150, end-2 index 0 prints as cycle 151.
            snprintf(buf, sizeof buf, "%d\t%d\t%lf\t%lf\t%lf\t%lf\t%lf", e + 1, (int)(e == 0 ? j + 1 : L + 1 + j),
                     100 * baseCounts[e][0][j] / t, 100 * baseCounts[e][1][j] / t, 100 * baseCounts[e][2][j] / t,
                     100 * baseCounts[e][3][j] / t, 100 * baseCounts[e][4][j] / t);
            lines[0].emplace_back(buf);
        }
    }
}

class BaseDistributionByCycle : public ReadMetricsAlgo {
public:
    BaseDistributionByCycle(const AlgoContext& ctx, int argc, char** argv);
};

namespace {

const OptionTable::Entry kOptions[] = {
    {"aligned_reads_only", 1, 0, "Calculate the base distribution over aligned reads only\n(default: false)"},
    {"pf_reads_only", 1, 0, "Calculate the base distribution over PF reads only\n(default: false)"},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<BaseDistributionByCycle> builder("BaseDistributionByCycle", "Metrics");

}  // namespace

BaseDistributionByCycle::BaseDistributionByCycle(const AlgoContext& ctx, int argc, char** argv)
    : ReadMetricsAlgo(ctx, argc, argv) {
    OptionTable table;
    table.add(kOptions);
    if (helpMode(table,
                 "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                 "         --algo %s bd_metrics.txt\n\n"))
        return;
    const std::string header = headerLine(argc, argv, false);
    bool aligned = false, pf = false;
    while (const char* option = nextOption(table, argc, argv))
        (strcmp(option, "aligned_reads_only") == 0 ? aligned : pf) = boolValue(option, optarg);
    openOutput(argc, argv, header);
    addFactory(new BaseDistributionByCycleMetricsBuilder(aligned, pf));
}

}  // namespace talvoren
