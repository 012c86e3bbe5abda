#pragma once
// Alignment summary metrics of one read category: read and base counts, PF
// and aligned fractions, mismatch, error and indel rates, pairing, strand
// balance, chimeras, adapter reads and bad cycles.
//
// Conversions: on a forward-strand read a reference C read as T is not a
// mismatch (bisulfite-style C-to-T); the reverse strand has no such rule.

#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/count_map.h"
#include "algo/metrics/read_metrics.h"

namespace talvoren {

class AlignmentSummaryMetricBuilder : public ReadMetricsFactory {
public:
    ReadMetrics* create() const override;

    std::vector<std::string> adapterKmers;  // distinct adapter 16-mers and their reverse complements
    int maxInsertSize = 100000;             // longer aligned pairs are chimeras
};

class AlignmentSummaryMetric : public ReadMetrics {
public:
    explicit AlignmentSummaryMetric(const AlignmentSummaryMetricBuilder* settings) : settings(settings) {}

    using ReadMetrics::handleRead;
    void handleRead(const BAMRead* read, const std::string& ref, Locus refBegin) override;
    void merge(const ReadMetrics* other) override;
    void reset() override;
    void finalize() override;
    int nType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t count() const override { return totalReads; }

    const AlignmentSummaryMetricBuilder* settings;

    int64_t adapterReads = 0;         // unaligned PF reads starting with an adapter 16-mer
    int64_t forwardAlignedReads = 0;  // aligned PF reads on the forward strand
    int64_t chimeraCandidates = 0;
    int64_t chimeras = 0;
    int64_t totalBases = 0;
    int64_t indelEvents = 0;          // I and D operations of aligned PF reads
    int64_t mismatches = 0;
    int64_t comparedBases = 0;
    int64_t hqComparedBases = 0;      // compared bases of reads with mapping quality >= 20
    CountMap cycleCounts;             // 1-based cycle -> no-call and mismatching bases
    CountMap hqMismatchCounts;        // high-quality mismatches in a read -> reads

    // The output columns in order; counters and derived values.
    int64_t totalReads = 0;
    int64_t pfReads = 0;
    double pctPfReads = 0;
    int64_t pfNoiseReads = 0;
    int64_t pfReadsAligned = 0;
    double pctPfReadsAligned = 0;
    int64_t pfAlignedBases = 0;
    int64_t pfHqAlignedReads = 0;
    int64_t pfHqAlignedBases = 0;
    int64_t pfHqAlignedQ20Bases = 0;
    double pfHqMedianMismatches = 0;
    double pfMismatchRate = 0;
    double pfHqErrorRate = 0;
    double pfIndelRate = 0;
    double meanReadLength = 0;
    int64_t readsAlignedInPairs = 0;
    double pctReadsAlignedInPairs = 0;
    int64_t badCycles = 0;
    double strandBalance = 0;
    double pctChimeras = 0;
    double pctAdapter = 0;
};

// Adapter helpers; their own namespace, since other modules have a
// reverseComplement with different rules for non-ACGT letters.
namespace metrics {

// The comma-separated adapters of `text` (empty pieces kept); null or empty: none.
void splitAdapterList(const char* text, std::vector<std::string>& adapters);
// The distinct 16-mers of the adapters (none with two or more 'N') and their
// reverse complements.
void buildAdapterKmers(const std::vector<std::string>& adapters, std::vector<std::string>& kmers);
// A->T, C->G, G->C, T->A; anything else becomes 'N'.
std::string reverseComplement(const std::string& s);

}  // namespace metrics

// The header and the one row of the table.
const char* alignmentSummaryTitle();
std::string formatAlignmentSummaryRow(const AlignmentSummaryMetric& m);

}  // namespace talvoren
