#pragma once
// Base distribution by cycle: per sequencing cycle of read end 1 and read end
// 2, the percentages of A, C, G, T and other bases. Bases of reverse-strand
// reads are counted as stored (reference orientation, not complemented), at
// the cycle they were read in.

#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics.h"

namespace talvoren {

class BaseDistributionByCycleMetricsBuilder : public ReadMetricsFactory {
public:
    BaseDistributionByCycleMetricsBuilder(bool alignedReadsOnly, bool pfReadsOnly)
        : alignedReadsOnly(alignedReadsOnly), pfReadsOnly(pfReadsOnly) {}
    ReadMetrics* create() const override;

    bool alignedReadsOnly, pfReadsOnly;
};

class BaseDistributionByCycleMetrics : public ReadMetrics {
public:
    explicit BaseDistributionByCycleMetrics(const BaseDistributionByCycleMetricsBuilder* settings)
        : settings(settings) {}

    using ReadMetrics::handleRead;
    void handleRead(const BAMRead* read, const std::string& ref, Locus refBegin) override;
    void merge(const ReadMetrics* other) override;
    void reset() override;
    void finalize() override {}
    int nType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t count() const override { return reads; }

    const BaseDistributionByCycleMetricsBuilder* settings;
    // [read end][A, C, G, T, N][cycle index]; all vectors share the length of
    // the longest read seen.
    std::vector<double> baseCounts[2][5];
    std::vector<int64_t> totals[2];
    int64_t reads = 0;

private:
    void grow(size_t n);
};

}  // namespace talvoren
