#pragma once
// Quality yield: reads, bases, bases of quality 20 and 30 or more and the
// Q20-equivalent yield (sum of qualities / 20), for all reads and for the
// reads that pass the vendor check (PF: flag 0x200 clear).

#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics.h"

namespace talvoren {

class QualityYieldMetricsBuilder : public ReadMetricsFactory {
public:
    QualityYieldMetricsBuilder(bool includeSecondary, bool includeSupplementary)
        : includeSecondary(includeSecondary), includeSupplementary(includeSupplementary) {}
    ReadMetrics* create() const override;

    bool includeSecondary, includeSupplementary;
};

class QualityYieldMetrics : public ReadMetrics {
public:
    explicit QualityYieldMetrics(const QualityYieldMetricsBuilder* settings) : settings(settings) {}

    using ReadMetrics::handleRead;
    void handleRead(const BAMRead* read, const std::string& ref, Locus refBegin) override;
    void merge(const ReadMetrics* other) override;
    void reset() override;
    // Read length = bases / reads; both yields become sums / 20 (integer divisions).
    void finalize() override;
    int nType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t count() const override { return reads; }

    const QualityYieldMetricsBuilder* settings;
    // In the order of the output columns. Before finalize the yields are plain
    // sums of qualities and the read length is 0.
    int64_t reads = 0, pfReads = 0, readLength = 0, bases = 0, pfBases = 0;
    int64_t q20Bases = 0, pfQ20Bases = 0, q30Bases = 0, pfQ30Bases = 0;
    int64_t q20EquivalentYield = 0, pfQ20EquivalentYield = 0;
};

}  // namespace talvoren
