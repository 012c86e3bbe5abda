// MeanQualityByCycle and QualDistribution: the base-quality metric algos.

#include "algo/algo_registry.h"
#include "algo/metrics/quality_metrics.h"
#include "algo/option_table.h"
#include "base/exception.h"

namespace talvoren {

namespace {

// Holds only the terminator, so these algos take no options of their own.
const OptionTable::Entry kNoOptions[] = {{nullptr, 0, 0, nullptr}};

}  // namespace

class MeanQualityByCycle : public ReadMetricsAlgo {
public:
    MeanQualityByCycle(const AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argc, argv) {
        OptionTable table;
        table.add(kNoOptions);
        // In help mode the constructor returns before output or factories are set up.
        if (helpMode(table,
                     "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                     "         --algo %s mq_metrics.txt\n\n"))
            return;
        const std::string header = headerLine(argc, argv, false);
        int longindex = -1;
        // A parse result other than -1 means an option was left in argv, and with an empty table
        // it is rejected as unknown.
        if (table.parse(argc, argv, &longindex) != -1) throw InvalidArgument(name + ": unknown option");
        openOutput(argc, argv, header);
        // Two factories are added, differing only in the last builder argument.
        addFactory(new MeanQualityByCycleMetricBuilder(false, true, false));
        addFactory(new MeanQualityByCycleMetricBuilder(false, true, true));
    }
};

class QualDistribution : public ReadMetricsAlgo {
public:
    QualDistribution(const AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argc, argv) {
        OptionTable table;
        table.add(kNoOptions);
        if (helpMode(table,
                     "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                     "         --algo %s qd_metrics.txt\n\n"))
            return;
        const std::string header = headerLine(argc, argv, false);
        int longindex = -1;
        if (table.parse(argc, argv, &longindex) != -1) throw InvalidArgument(name + ": unknown option");
        openOutput(argc, argv, header);
        // Two factories again, differing only in the fourth builder argument.
        addFactory(new QualityDistributionMetricBuilder(false, true, false, false));
        addFactory(new QualityDistributionMetricBuilder(false, true, false, true));
    }
};

namespace {
// Namespace-scope builder objects, constructed at static initialization, one per algo name, both
// in the Metrics group.
TemplateAlgoBuilder<MeanQualityByCycle> mean_quality_builder("MeanQualityByCycle", "Metrics");
TemplateAlgoBuilder<QualDistribution> qual_distribution_builder("QualDistribution", "Metrics");
}  // namespace

}  // namespace talvoren
