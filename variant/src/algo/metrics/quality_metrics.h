#pragma once
// Base-quality accumulators: mean quality per sequencing cycle (second reads
// of pairs numbered after the first reads' cycles) and the number of bases per
// quality value. Each algo also keeps an original-quality twin that never
// receives data, so its table is an empty title with no rows.

#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics.h"

namespace talvoren {

class MeanQualityByCycleMetricBuilder : public ReadMetricsFactory {
public:
    MeanQualityByCycleMetricBuilder(bool skipUnmapped, bool skipQcFail, bool originalQuality)
        : skipUnmapped(skipUnmapped), skipQcFail(skipQcFail), originalQuality(originalQuality) {}
    ReadMetrics* create() const override;

    bool skipUnmapped, skipQcFail, originalQuality;
};

class MeanQualityByCycleMetric : public ReadMetrics {
public:
    explicit MeanQualityByCycleMetric(const MeanQualityByCycleMetricBuilder* settings) : settings(settings) {}

    using ReadMetrics::handleRead;
    void handleRead(const BAMRead* read, const std::string& ref, Locus refBegin) override;
    void merge(const ReadMetrics* other) override;
    void reset() override;
    void finalize() override {}
    int nType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t count() const override { return reads; }

    const MeanQualityByCycleMetricBuilder* settings;
    // Index 0 is cycle 1; all four have the length of the longest read seen.
    std::vector<double> qualSums, qualSums2;     // reads that are not second of pair; second reads
    std::vector<int64_t> baseCounts, baseCounts2;
    int64_t reads = 0;

private:
    void grow(size_t n);
};

class QualityDistributionMetricBuilder : public ReadMetricsFactory {
public:
    QualityDistributionMetricBuilder(bool skipUnmapped, bool skipQcFail, bool includeNoCalls, bool originalQuality)
        : skipUnmapped(skipUnmapped),
          skipQcFail(skipQcFail),
          includeNoCalls(includeNoCalls),
          originalQuality(originalQuality) {}
    ReadMetrics* create() const override;

    bool skipUnmapped, skipQcFail, includeNoCalls, originalQuality;
};

class QualityDistributionMetric : public ReadMetrics {
public:
    // Qualities 0 to 127 have a counter each; higher values (255 where a
    // record stores no qualities) are counted at 127.
    static constexpr int kQualities = 128;

    explicit QualityDistributionMetric(const QualityDistributionMetricBuilder* settings)
        : settings(settings), histogram(kQualities, 0) {}

    using ReadMetrics::handleRead;
    void handleRead(const BAMRead* read, const std::string& ref, Locus refBegin) override;
    void merge(const ReadMetrics* other) override;
    void reset() override;
    void finalize() override {}
    int nType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t count() const override { return reads; }

    const QualityDistributionMetricBuilder* settings;
    std::vector<int64_t> histogram;  // base quality -> bases
    int64_t reads = 0;
};

// The reads both accumulators ignore: QC-failed or unmapped ones when the
// settings say so, secondary and supplementary ones always.
bool ignoredByQualityMetrics(uint32_t extFlag, bool skipUnmapped, bool skipQcFail);

}  // namespace talvoren
