// AlignmentStat: alignment summary metrics per read category in one table.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algo/algo_registry.h"
#include "algo/metrics/alignment_summary_metric.h"
#include "algo/metrics/multi_level_metrics.h"
#include "algo/option_table.h"
#include "base/exception.h"

namespace talvoren {

// Factory of the per-category wrapper: every metric it creates is built from `inner`, so the
// adapter k-mers and maxInsertSize set on `inner` before addFactory reach each category.
class MultiCategroyAlignmentSummaryMetricBuilder : public ReadMetricsFactory {
public:
    ReadMetrics* create() const override {
        return new MultiCategroyReadMetric<AlignmentSummaryMetric, AlignmentSummaryMetricBuilder>(inner);
    }
    AlignmentSummaryMetricBuilder inner;  // settings shared by every category
};

class AlignmentStat : public ReadMetricsAlgo {
public:
    AlignmentStat(const AlgoContext& ctx, int argc, char** argv);
};

namespace {

const OptionTable::Entry kOptions[] = {
    {"adapter_seq", 1, 0, "Comma separated list of adapters\n(default: 6 illumina adapters)"},
    {nullptr, 0, 0, nullptr},
};

// Six defaults, used when adapter_seq is absent; repeated entries yield the same 16-mers, which
// buildAdapterKmers merges.
const char* const kDefaultAdapters[] = {
    "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
    "AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAGACCGATCTCGTATGCCGTCTTCTGCTTG",
    "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
    "AGATCGGAAGAGCACACGTCTGAACTCCAGTCACNNNNNNNNATCTCGTATGCCGTCTTCTGCTTG",
    "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
    "AGATCGGAAGAGCTCGTATGCCGTCTTCTGCTTG",
};

const char* const kUsage =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s [algo_options] aln_metrics.txt\n\n";

// Namespace-scope object, constructed before main with the algorithm's name and group.
TemplateAlgoBuilder<AlignmentStat> builder("AlignmentStat", "Metrics");

}  // namespace

AlignmentStat::AlignmentStat(const AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argc, argv) {
    OptionTable table;
    table.add(kOptions);
    // In help mode the constructor returns before parsing, so it opens no output and adds no
    // factory.
    if (helpMode(table, kUsage)) return;
    // The header is taken from argc/argv before the parse loop runs.
    const std::string header = headerLine(argc, argv, true);
    std::vector<std::string> adapters(std::begin(kDefaultAdapters), std::end(kDefaultAdapters));
    for (;;) {
        int longindex = -1;
        const int c = table.parse(argc, argv, &longindex);
        if (c == -1) break;
        // Any result other than 0 (a long option) is rejected, and the message names the returned
        // character.
        if (c != 0) throw InvalidArgument(name + ": invalid option " + std::string(1, static_cast<char>(c)));
        // adapter_seq replaces the default list entirely, because splitAdapterList clears it
        // first; if the option is given twice, the last one wins.
        if (strcmp(table.entries()[longindex].name, "adapter_seq") == 0) metrics::splitAdapterList(optarg, adapters);
    }
    openOutput(argc, argv, header);
    auto* factory = new MultiCategroyAlignmentSummaryMetricBuilder;
    // The k-mers are built after parsing, from whichever list survived it.
    metrics::buildAdapterKmers(adapters, factory->inner.adapterKmers);
    factory->inner.maxInsertSize = 100000;
    addFactory(factory);
}

}  // namespace talvoren
