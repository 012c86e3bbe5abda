/*
 * Two per-read quality accumulators share one record filter and read their options through a
 * pointer to the builder that created them. MeanQualityByCycleMetric sums qualities and base
 * counts per cycle, with separate vectors for second-of-pair reads, while
 * QualityDistributionMetric counts bases per quality value. merge adds another accumulator of the
 * same type and reset empties it. When originalQuality is set, handleRead records no quality in
 * either, and their titles and rows stay empty as long as nothing was accumulated.
 */
#include "algo/metrics/quality_metrics.h"

#include <algorithm>
#include <cstdio>

#include "readdata/read.h"

namespace talvoren {

bool ignoredByQualityMetrics(uint32_t extFlag, bool skipUnmapped, bool skipQcFail) {
    // QC-failed (0x200) and unmapped (0x4) records are dropped only when asked; secondary (0x100)
    // and supplementary (0x800) ones always are.
    return (skipQcFail && (extFlag & 0x200)) || (skipUnmapped && (extFlag & 0x4)) || (extFlag & (0x100 | 0x800));
}

ReadMetrics* MeanQualityByCycleMetricBuilder::create() const { return new MeanQualityByCycleMetric(this); }

void MeanQualityByCycleMetric::grow(size_t n) {
    // All four vectors are resized together and only lengthened, so qualSums.size() stands for
    // each.
    if (n <= qualSums.size()) return;
    qualSums.resize(n, 0);
    qualSums2.resize(n, 0);
    baseCounts.resize(n, 0);
    baseCounts2.resize(n, 0);
}

void MeanQualityByCycleMetric::handleRead(const BAMRead* read, const std::string&, Locus) {
    if (ignoredByQualityMetrics(read->extFlag(), settings->skipUnmapped, settings->skipQcFail)) return;
    ++reads;
    // With originalQuality the read still counts in reads but adds no qualities, leaving the
    // vectors empty.
    if (settings->originalQuality) return;
    const int n = read->len;
    if (n <= 0) return;
    grow(n);
    const uint8_t* q = const_cast<BAMRead*>(read)->getQuals();
    // Second-read sums need both the paired (0x1) and second-of-pair (0x80) bits.
    const bool second = (read->flag & 0x81) == 0x81;
    double* sums = second ? qualSums2.data() : qualSums.data();
    int64_t* counts = second ? baseCounts2.data() : baseCounts.data();
    const bool reverse = read->flag & 0x10;
    for (int i = 0; i < n; ++i) {
        // Reverse reads fill cycles backwards: n = 100 puts stored quality 0 at cycle index 99.
        const int c = reverse ? n - 1 - i : i;
        sums[c] += q[i];
        ++counts[c];
    }
}

void MeanQualityByCycleMetric::merge(const ReadMetrics* other) {
    const auto* o = static_cast<const MeanQualityByCycleMetric*>(other);
    reads += o->reads;
    grow(o->qualSums.size());
    for (size_t c = 0; c < o->qualSums.size(); ++c) {
        qualSums[c] += o->qualSums[c];
        qualSums2[c] += o->qualSums2[c];
        baseCounts[c] += o->baseCounts[c];
        baseCounts2[c] += o->baseCounts2[c];
    }
}

void MeanQualityByCycleMetric::reset() {
    qualSums.clear();
    qualSums2.clear();
    baseCounts.clear();
    baseCounts2.clear();
    reads = 0;
}

void MeanQualityByCycleMetric::getTitles(std::vector<std::string>& titles) const {
    if (!settings->originalQuality)
        titles.assign(1, "CYCLE\tMEAN_QUALITY");
    else
        titles.assign(1, qualSums.empty() ? "" : "CYCLE\tMEAN_ORIGINAL_QUALITY");
}

void MeanQualityByCycleMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) const {
    lines.assign(1, std::vector<std::string>());
    if (settings->originalQuality && qualSums.empty()) return;
    std::vector<std::string>& rows = lines[0];
    const size_t L = qualSums.size();
    char buf[64];
    // A cycle without bases (first and second reads of different lengths)
    // prints 0/0 as the C library prints a not-a-number.
    for (size_t c = 0; c < L; ++c) {
        // Cycles print from 1, and second-read rows continue at L + 1, so with L = 101 the first
        // second-read cycle prints as 102.
        snprintf(buf, sizeof buf, "%d\t%lf", (int)(c + 1), qualSums[c] / baseCounts[c]);
        rows.emplace_back(buf);
    }
    if (std::any_of(baseCounts2.begin(), baseCounts2.end(), [](int64_t n) { return n > 0; })) {
        for (size_t j = 0; j < L; ++j) {
            snprintf(buf, sizeof buf, "%d\t%lf", (int)(L + j + 1), qualSums2[j] / baseCounts2[j]);
            rows.emplace_back(buf);
        }
    }
}

ReadMetrics* QualityDistributionMetricBuilder::create() const { return new QualityDistributionMetric(this); }

void QualityDistributionMetric::handleRead(const BAMRead* read, const std::string&, Locus) {
    if (ignoredByQualityMetrics(read->extFlag(), settings->skipUnmapped, settings->skipQcFail)) return;
    // Unlike the by-cycle metric, this returns before counting the read, so reads stays 0 and
    // getTitles and getTextOutputs print nothing.
    if (settings->originalQuality) return;
    ++reads;
    const int n = read->len;
    if (n <= 0) return;
    BAMRead* r = const_cast<BAMRead*>(read);
    const uint8_t* q = r->getQuals();
    // A null base pointer means every base counts; otherwise bases for which isNoCall holds are
    // skipped.
    const uint8_t* b = settings->includeNoCalls ? nullptr : r->getBases();
    for (int i = 0; i < n; ++i) {
        if (b && isNoCall(b[i])) continue;
        // Qualities at or above kQualities - 1 share the last bin.
        ++histogram[std::min<int>(q[i], kQualities - 1)];
    }
}

void QualityDistributionMetric::merge(const ReadMetrics* other) {
    const auto* o = static_cast<const QualityDistributionMetric*>(other);
    reads += o->reads;
    for (int q = 0; q < kQualities; ++q) histogram[q] += o->histogram[q];
}

void QualityDistributionMetric::reset() {
    std::fill(histogram.begin(), histogram.end(), 0);
    reads = 0;
}

void QualityDistributionMetric::getTitles(std::vector<std::string>& titles) const {
    if (!settings->originalQuality)
        titles.assign(1, "QUALITY\tCOUNT_OF_Q");
    else
        titles.assign(1, reads != 0 ? "QUALITY\tCOUNT_OF_OQ" : "");
}

void QualityDistributionMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) const {
    lines.assign(1, std::vector<std::string>());
    if (settings->originalQuality && reads == 0) return;
    char buf[64];
    for (int q = 0; q < kQualities; ++q) {
        // Only nonzero bins print, in increasing quality.
        if (!histogram[q]) continue;
        snprintf(buf, sizeof buf, "%lu\t%ld", (unsigned long)q, (long)histogram[q]);
        lines[0].emplace_back(buf);
    }
}

}  // namespace talvoren
