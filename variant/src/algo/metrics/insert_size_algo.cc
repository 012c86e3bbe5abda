// InsertSizeMetricAlgo: insert-size statistics and histogram per pair orientation.

#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "algo/algo_registry.h"
#include "algo/metrics/insert_size_metric.h"
#include "algo/option_table.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "base/str_util.h"

namespace talvoren {

class InsertSizeMetricAlgo : public ReadMetricsAlgo {
public:
    InsertSizeMetricAlgo(const AlgoContext& ctx, int argc, char** argv);

private:
    // Parses text within [lo, hi]. A result code of 22 from parse_double_clamped throws an
    // invalid-value error, and 34 throws with reason as the explanation. Any other code returns
    // the parsed value.
    double parseDouble(const char* option, const char* text, double lo, double hi, const std::string& reason) const;
};

namespace {

const OptionTable::Entry kOptions[] = {
    {"deviation", 1, 0, "Maximum multiples of standard deviation before it is cut (Default: 10)"},
    {"hist_width", 1, 0, "Histogram width (Default: 0 for automatically determined)"},
    {"min_read_ratio", 1, 0,
     "Minimum ratio of reads for a read category to be included in the output histogram (Default 0.05)"},
    {nullptr, 0, 0, nullptr},
};

// Formats one double through a 64-byte buffer; snprintf cuts longer output.
std::string printed(const char* fmt, double v) {
    char buf[64];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Namespace-scope object constructed during static initialization with the algo name and its
// group.
TemplateAlgoBuilder<InsertSizeMetricAlgo> builder("InsertSizeMetricAlgo", "Metrics");

}  // namespace

double InsertSizeMetricAlgo::parseDouble(const char* option, const char* text, double lo, double hi,
                                         const std::string& reason) const {
    double v = 0;
    const int rc = parse_double_clamped(text, lo, hi, v);
    if (rc == 22)
        throw InvalidArgument(TV_FORMAT_ERR("%s: Invalid %s value %s.\n", name.c_str(), option, text));
    if (rc == 34)
        throw InvalidArgument(
            TV_FORMAT_ERR("%s: %s value %s is %s.\n", name.c_str(), option, text, reason.c_str()));
    return v;
}

InsertSizeMetricAlgo::InsertSizeMetricAlgo(const AlgoContext& ctx, int argc, char** argv)
    : ReadMetricsAlgo(ctx, argc, argv) {
    OptionTable table;
    table.add(kOptions);
    // When helpMode returns true the constructor ends here, without opening output or adding a
    // factory.
    if (helpMode(table,
                 "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                 "\t\t  --algo %s is_metrics\n\n"))
        return;
    const std::string header = headerLine(argc, argv, false);
    // These defaults equal the builder's own member defaults, so an option left unset changes
    // nothing.
    double deviation = 10, minReadRatio = 0.05;
    int histWidth = 0;
    while (const char* option = nextOption(table, argc, argv)) {
        if (strcmp(option, "deviation") == 0) {
            // The reason reads "not a double >= 0.000000" because %f prints six decimals.
            deviation = parseDouble(option, optarg, 0, DBL_MAX, "not a double >= " + printed("%f", 0));
        } else if (strcmp(option, "min_read_ratio") == 0) {
            // min_read_ratio is bounded to [0, 0.5]; an out-of-range value reports "out of range
            // [0.000000, 0.500000]".
            minReadRatio = parseDouble(option, optarg, 0, 0.5,
                                       "out of range [" + printed("%f", 0) + ", " + printed("%f", 0.5) + "]");
        } else if (strcmp(option, "hist_width") == 0) {
            // Same 22/34 result handling as parseDouble, for a width between 0 and INT_MAX.
            const int rc = parse_int_option(optarg, 0, INT_MAX, &histWidth);
            if (rc == 22)
                throw InvalidArgument(TV_FORMAT_ERR("%s: Invalid %s value %s.\n", name.c_str(), option, optarg));
            if (rc == 34)
                throw InvalidArgument(TV_FORMAT_ERR("%s: %s value %s is %s.\n", name.c_str(), option, optarg,
                                                    "not an integer >= 0"));
        }
    }
    // Output is opened only after every option is parsed, so a bad option throws before anything
    // is opened.
    openOutput(argc, argv, header);
    auto* factory = new InsertSizeMetricBuilder;
    factory->deviation = deviation;
    factory->min_read_ratio = minReadRatio;
    factory->hist_width = histWidth;
    addFactory(factory);
}

}  // namespace talvoren
