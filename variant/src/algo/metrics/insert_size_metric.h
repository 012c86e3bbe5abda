#pragma once
// Insert-size histograms per pair orientation (FR, TANDEM, RF), with median,
// median absolute deviation, extremes, mean, standard deviation and the widths
// of the central bands that hold 10 % to 99 % of the pairs. Each pair is
// counted once, through its second read.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics.h"

namespace talvoren {

struct InsertSizeStats {
    int64_t readPairs = 0;
    int maximum = 0;
    int minimum = 0;
    double median = 0;
    double medianAbsoluteDeviation = 0;
    double mean = 0;
    double standardDeviation = 0;
    int64_t widths[10] = {};  // 10, 20, ..., 90 and 99 percent
};

class InsertSizeMetricBuilder : public ReadMetricsFactory {
public:
    ReadMetrics* create() const override;

    double deviation = 10;         // multiples of the median absolute deviation kept by the cut
    double min_read_ratio = 0.05;  // share of all pairs an orientation must exceed to be reported
    int hist_width = 0;            // when not 0, the largest size kept instead of the cut
};

class InsertSizeMetric : public ReadMetrics {
public:
    enum Orientation { kFR = 0, kTandem = 1, kRF = 2 };

    InsertSizeMetric(double deviation, double min_read_ratio, int hist_width)
        : deviation(deviation), min_read_ratio(min_read_ratio), hist_width(hist_width) {}

    using ReadMetrics::handleRead;
    void handleRead(const BAMRead* read, const std::string& ref, Locus refBegin) override;
    void merge(const ReadMetrics* other) override;
    void reset() override;
    // Sets the counts and, for the reported orientations, the statistics, and
    // cuts those histograms.
    void finalize() override;
    int nType() const override { return 2; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t count() const override { return totalPairs; }

    std::map<int, int64_t> frHistogram, tandemHistogram, rfHistogram;  // insert size -> pairs
    int64_t counts[3] = {};  // per orientation, set by finalize
    int64_t totalPairs = 0;
    InsertSizeStats stats[3];
    bool reported[3] = {};
    double deviation, min_read_ratio;
    int hist_width;

private:
    std::map<int, int64_t>& histogram(int o) { return o == kFR ? frHistogram : o == kTandem ? tandemHistogram : rfHistogram; }
    const std::map<int, int64_t>& histogram(int o) const {
        return o == kFR ? frHistogram : o == kTandem ? tandemHistogram : rfHistogram;
    }
};

// Statistics of one histogram, which is then cut (see InsertSizeMetric).
void computeInsertSizeStats(std::map<int, int64_t>& hist, int64_t pairs, double deviation, int hist_width,
                            InsertSizeStats& s);
std::string formatInsertSizeRow(const InsertSizeStats& s, const char* orientation);

}  // namespace talvoren
