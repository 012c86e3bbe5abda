/*
 * Builds one insert-size histogram per pair orientation and turns each into summary statistics.
 * handleRead filters a read and adds its absolute template length to the FR, TANDEM or RF map, and
 * merge adds maps size by size. finalize must run before getTitles and getTextOutputs, since it
 * sets the counts and reported flags they read. For each reported orientation it fills stats and
 * cuts the histogram in place, so the printed histogram shows only the kept sizes.
 */
#include "algo/metrics/insert_size_metric.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "readdata/read.h"

namespace talvoren {

namespace {
const char* const kOrientationNames[3] = {"FR", "TANDEM", "RF"};
const char* const kCountColumns[3] = {"\tAll_Reads.fr_count", "\tAll_Reads.tandem_count", "\tAll_Reads.rf_count"};
const double kFractions[10] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.99};
}  // namespace

ReadMetrics* InsertSizeMetricBuilder::create() const {
    return new InsertSizeMetric(deviation, min_read_ratio, hist_width);
}

void InsertSizeMetric::handleRead(const BAMRead* read, const std::string&, Locus) {
    const uint16_t f = read->flag;
    // Needs a paired read (0x1) and drops unmapped (0x4), mate-unmapped (0x8), first-of-pair
    // (0x40), secondary, duplicate (0x400) and supplementary records.
    if (!(f & 0x1) || (f & (0x4 | 0x8 | 0x40 | 0x100 | 0x400 | 0x800))) return;
    const int32_t t = read->isize;
    if (t == 0) return;
    const int size = t == INT32_MIN ? INT32_MAX : std::abs(t);  // no overflow on the one unrepresentable size
    // Both reads on the same strand, judged by the read (0x10) and mate (0x20) reverse bits, is
    // TANDEM.
    if (bool(f & 0x10) == bool(f & 0x20)) {
        ++tandemHistogram[size];
        return;
    }
    bool fr;
    // A reverse read is FR when it ends past its mate's start. A forward read is FR when its start
    // plus the signed length, in 32-bit unsigned arithmetic, lies past its start: pos 1000 with
    // isize 300 gives 1300 and FR, while isize -300 gives 700 and RF.
    if (f & 0x10)
        fr = read->end > static_cast<Locus>(read->mpos);
    else
        fr = static_cast<uint32_t>(read->pos + static_cast<uint32_t>(t)) > read->pos;
    ++(fr ? frHistogram : rfHistogram)[size];
}

void InsertSizeMetric::merge(const ReadMetrics* other) {
    const auto* o = static_cast<const InsertSizeMetric*>(other);
    for (int k = 0; k < 3; ++k)
        for (const auto& e : o->histogram(k)) histogram(k)[e.first] += e.second;
}

void InsertSizeMetric::reset() {
    for (int k = 0; k < 3; ++k) {
        histogram(k).clear();
        counts[k] = 0;
        stats[k] = InsertSizeStats();
        reported[k] = false;
    }
    totalPairs = 0;
}

void InsertSizeMetric::finalize() {
    totalPairs = 0;
    for (int k = 0; k < 3; ++k) {
        counts[k] = 0;
        for (const auto& e : histogram(k)) counts[k] += e.second;
        totalPairs += counts[k];
    }
    // The threshold is truncated and must be exceeded: 1000 pairs at ratio 0.05 give 50, so an
    // orientation with exactly 50 pairs is not reported, and with no pairs at all none is.
    const int64_t threshold = static_cast<int64_t>(totalPairs * min_read_ratio);
    for (int k = 0; k < 3; ++k) {
        reported[k] = counts[k] > threshold;
        if (reported[k]) computeInsertSizeStats(histogram(k), counts[k], deviation, hist_width, stats[k]);
    }
}

void computeInsertSizeStats(std::map<int, int64_t>& hist, int64_t pairs, double deviation, int hist_width,
                            InsertSizeStats& s) {
    s = InsertSizeStats();
    if (hist.empty()) return;
    s.readPairs = pairs;
    s.maximum = hist.rbegin()->first;
    s.minimum = hist.begin()->first;
    s.median = histogramMedian(hist);
    std::map<double, int64_t> deviations;
    // The absolute-deviation histogram weights each distance by its size's pair count, and its
    // median becomes the MAD.
    for (const auto& e : hist) deviations[std::fabs(e.first - s.median)] += e.second;
    s.medianAbsoluteDeviation = histogramMedian(deviations);

    // Widen a band around the median until it holds each fraction of the pairs.
    int64_t i = static_cast<int64_t>(s.median), j = i, width = 1, sum = 0;
    // The first pass counts only the median's own size at width 1. Each later pass adds one size
    // on each side and widens by 2, so around median 300 the width is 5 once i = 298 and j = 302.
    // A fraction takes the first width that reaches it, and the loop ends at 99 percent or once
    // both ends leave [minimum, maximum].
    while (i >= s.minimum || j <= s.maximum) {
        auto a = hist.find(static_cast<int>(i));
        if (a != hist.end()) sum += a->second;
        if (j != i) {
            auto b = hist.find(static_cast<int>(j));
            if (b != hist.end()) sum += b->second;
        }
        const double r = static_cast<double>(sum) / s.readPairs;
        for (int k = 0; k < 10; ++k)
            if (r >= kFractions[k] && s.widths[k] == 0) s.widths[k] = width;
        if (s.widths[9] != 0) break;
        --i;
        ++j;
        width += 2;
    }

    // The cut comes after median, MAD, extremes and widths are set, so only mean and standard
    // deviation see the trimmed histogram. For example, median 300, MAD 40 and deviation 10 keep
    // sizes up to 700.
    const int64_t cut = hist_width != 0 ? hist_width : static_cast<int64_t>(s.median + deviation * s.medianAbsoluteDeviation);
    // Sizes are positive and the cut is not negative: it always fits an int.
    hist.erase(hist.upper_bound(static_cast<int>(std::min<int64_t>(cut, INT32_MAX))), hist.end());

    int64_t remaining = 0;
    double total = 0;
    for (const auto& e : hist) {
        remaining += e.second;
        total += static_cast<double>(e.first) * e.second;
    }
    // A cut below the smallest size leaves nothing, and mean and deviation stay 0.
    if (remaining == 0) return;
    s.mean = total / remaining;
    if (remaining > 1) {
        double squares = 0;
        for (const auto& e : hist) squares += e.second * (e.first - s.mean) * (e.first - s.mean);
        // Sample deviation with remaining - 1 in the denominator; a single remaining pair leaves
        // it 0.
        s.standardDeviation = std::sqrt(squares / (remaining - 1));
    }
}

std::string formatInsertSizeRow(const InsertSizeStats& s, const char* orientation) {
    char buf[1024];
    // Eighteen tab-separated fields in the order of the first title row.
    snprintf(buf, sizeof buf, "%lf\t%lf\t%d\t%d\t%lf\t%lf\t%ld\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld",
             s.median, s.medianAbsoluteDeviation, s.minimum, s.maximum, s.mean, s.standardDeviation,
             (long)s.readPairs, orientation, (long)s.widths[0], (long)s.widths[1], (long)s.widths[2],
             (long)s.widths[3], (long)s.widths[4], (long)s.widths[5], (long)s.widths[6], (long)s.widths[7],
             (long)s.widths[8], (long)s.widths[9]);
    return buf;
}

void InsertSizeMetric::getTitles(std::vector<std::string>& titles) const {
    titles.assign(2, std::string());
    titles[0] =
        "MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\tMEAN_INSERT_SIZE\t"
        "STANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\tWIDTH_OF_10_PERCENT\tWIDTH_OF_20_PERCENT\t"
        "WIDTH_OF_30_PERCENT\tWIDTH_OF_40_PERCENT\tWIDTH_OF_50_PERCENT\tWIDTH_OF_60_PERCENT\tWIDTH_OF_70_PERCENT\t"
        "WIDTH_OF_80_PERCENT\tWIDTH_OF_90_PERCENT\tWIDTH_OF_99_PERCENT";
    titles[1] = "insert_size";
    // One count column per reported orientation, in FR, TANDEM, RF order, matching the histogram
    // rows.
    for (int k = 0; k < 3; ++k)
        if (reported[k]) titles[1] += kCountColumns[k];
}

void InsertSizeMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) const {
    lines.assign(2, std::vector<std::string>());
    std::map<int, int64_t> sizes;  // every size of a reported (cut) histogram
    for (int k = 0; k < 3; ++k) {
        if (!reported[k]) continue;
        lines[0].push_back(formatInsertSizeRow(stats[k], kOrientationNames[k]));
        // Collects the union of sizes across the reported cut histograms. Rows follow in ascending
        // size, with 0 for an orientation that lacks that size.
        for (const auto& e : histogram(k)) sizes[e.first] = 0;
    }
    char buf[32];
    for (const auto& size : sizes) {
        snprintf(buf, sizeof buf, "%d", size.first);
        std::string row = buf;
        for (int k = 0; k < 3; ++k) {
            if (!reported[k]) continue;
            auto it = histogram(k).find(size.first);
            snprintf(buf, sizeof buf, "\t%ld", (long)(it == histogram(k).end() ? 0 : it->second));
            row += buf;
        }
        lines[1].push_back(std::move(row));
    }
}

}  // namespace talvoren
