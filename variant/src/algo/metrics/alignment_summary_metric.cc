/*
 * Counts one read category's alignment summary: handleRead sorts each read by its flags into
 * skipped, unaligned or aligned and updates counters, per-cycle counts and a per-read mismatch
 * histogram. merge adds another instance's raw counters, finalize derives the fractions and rates,
 * and the title and row functions print one tab-separated line. Derived fields are valid only
 * after finalize, which must follow any merge.
 */
#include "algo/metrics/alignment_summary_metric.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "readdata/bam_aux.h"
#include "readdata/read.h"

namespace talvoren {

namespace {

// Only the first 16 bases of a read are compared against the adapter k-mers.
constexpr int kAdapterKmer = 16;
constexpr int kHighQuality = 20;

// Subtracts 32 only from bytes above 'Z', so 'g' becomes 'G' and upper-case letters pass
// unchanged.
uint8_t upper(uint8_t c) { return c > 'Z' ? static_cast<uint8_t>(c - 32) : c; }

// 1-based sequencing cycle of read index i.
int cycleOf(int i, int n, bool reverse) { return reverse ? n - i : i + 1; }

// Needs at least 16 bases; a k-mer matches with at most one mismatch, and its scan stops at the
// second mismatch.
bool startsWithAdapter(const uint8_t* bases, const std::vector<std::string>& kmers) {
    for (const std::string& k : kmers) {
        int mismatches = 0;
        for (int i = 0; i < kAdapterKmer && mismatches < 2; ++i)
            if (bases[i] != static_cast<uint8_t>(k[i])) ++mismatches;
        if (mismatches < 2) return true;
    }
    return false;
}

}  // namespace

ReadMetrics* AlignmentSummaryMetricBuilder::create() const { return new AlignmentSummaryMetric(this); }

void AlignmentSummaryMetric::handleRead(const BAMRead* read, const std::string& ref, Locus refBegin) {
    const uint16_t f = read->flag;
    // Secondary (0x100) and supplementary (0x800) records are dropped before any count, so they
    // are not counted even in totalReads.
    if (f & (0x100 | 0x800)) return;
    const int n = read->len;
    const bool reverse = f & 0x10;
    ++totalReads;
    totalBases += n;
    BAMRead* r = const_cast<BAMRead*>(read);  // bases are decoded on first use
    const uint8_t* bases = n > 0 ? r->getBases() : nullptr;

    const bool pf = !(f & 0x200);
    if (pf) {
        ++pfReads;
        // Only an XN tag with the value 1 marks a PF read as noise.
        if (const uint8_t* xn = bam_aux_get(&read->bam, "XN"))
            if (bam_aux2i(xn) == 1) ++pfNoiseReads;
    }
    // QC-failed or unmapped reads add only adapter hits (PF reads with at least 16 bases) and
    // no-call cycles, then return before any aligned counter.
    if (!pf || (f & 0x4)) {
        if (pf && n >= kAdapterKmer && startsWithAdapter(bases, settings->adapterKmers)) ++adapterReads;
        for (int i = 0; i < n; ++i)
            if (isNoCall(bases[i])) cycleCounts.add(cycleOf(i, n, reverse));
        return;
    }

    const int q = read->mapq;
    ++pfReadsAligned;
    if (!reverse) ++forwardAlignedReads;
    if ((f & 0x9) == 0x1) {
        ++readsAlignedInPairs;
        const uint8_t* mq = bam_aux_get(&read->bam, "MQ");
        // A missing MQ tag does not block the check; when the tag is present, both this read's and
        // the mate's mapping quality must reach 20.
        if (!mq || (q >= kHighQuality && bam_aux2i(mq) >= kHighQuality)) {
            ++chimeraCandidates;
            bool fr;
            // A reverse read must end past its mate's start; a forward read needs pos + isize
            // above pos in unsigned 32-bit sums, e.g. pos 1000 with isize -300 gives 700, which is
            // not FR.
            if (reverse)
                fr = read->end > static_cast<Locus>(read->mpos);
            else
                fr = static_cast<uint32_t>(read->pos + static_cast<uint32_t>(read->isize)) > read->pos;
            const char* contig = read->getContigName();
            const char* mateContig = read->getMateContigName();
            // Any one of these marks the pair chimeric: an insert above maxInsertSize, different
            // contig name pointers, both mates on the same strand, an SA tag, or non-FR
            // orientation.
            if (std::abs(static_cast<int64_t>(read->isize)) > settings->maxInsertSize || contig != mateContig ||
                bool(f & 0x10) == bool(f & 0x20) || bam_aux_get(&read->bam, "SA") || !fr)
                ++chimeras;
        }
    } else if (q >= kHighQuality) {
        // Unpaired reads, or reads whose mate is unmapped, are candidates only with mapping
        // quality 20 or more, and chimeric only with an SA tag.
        ++chimeraCandidates;
        if (bam_aux_get(&read->bam, "SA")) ++chimeras;
    }

    const bool hq = q >= kHighQuality;
    if (hq) ++pfHqAlignedReads;
    int64_t k = 0;
    const uint8_t* quals = r->getQuals();
    Read::CigarIter it;
    const Locus refLimit = refBegin + static_cast<Locus>(ref.size());
    // Clipped to the reference text at both ends, so no base indexes outside it.
    read->cigarIterInit(it, std::max(read->pos, refBegin), std::min(read->end, refLimit), Read::kIterMatch);
    while (read->cigarIterNext(it)) {
        // loc walks the reference and i walks the read, in step across one matching CIGAR segment.
        for (int32_t loc = it.sloc, i = it.soff; loc < it.eloc; ++loc, ++i) {
            const uint8_t b = upper(bases[i]);
            const uint8_t rb = upper(static_cast<uint8_t>(ref[loc - refBegin]));
            const bool q20 = quals[i] >= kHighQuality;
            ++pfAlignedBases;
            if (hq) {
                ++pfHqAlignedBases;
                if (q20) ++pfHqAlignedQ20Bases;
            }
            // A forward-strand T over a reference C is neither a mismatch nor a compared base;
            // among matching bases, only no-calls are charged to their cycle.
            if (b == rb || (!reverse && rb == 'C' && b == 'T')) {
                if (b == rb) {
                    ++comparedBases;
                    if (hq) ++hqComparedBases;
                }
                if (isNoCall(bases[i])) cycleCounts.add(cycleOf(i, n, reverse));
            } else {
                ++mismatches;
                ++comparedBases;
                if (hq) {
                    ++hqComparedBases;
                    ++k;
                }
                // Every mismatch, whatever its quality, adds to its cycle's count, so cycleCounts
                // mixes no-calls and mismatches.
                cycleCounts.add(cycleOf(i, n, reverse));
            }
        }
    }
    // Added even when k is 0, so the histogram holds one entry per aligned PF read and its median
    // is taken over reads.
    hqMismatchCounts.add(k);

    // An unclipped pass over the whole alignment, counting each insertion or deletion operation
    // once.
    read->cigarIterInit(it, read->pos, read->end, Read::kIterIns | Read::kIterDel);
    while (read->cigarIterNext(it)) ++indelEvents;
}

void AlignmentSummaryMetric::merge(const ReadMetrics* other) {
    // Only the raw counters and maps are added; the derived fields, badCycles included, wait for
    // finalize.
    const auto* o = static_cast<const AlignmentSummaryMetric*>(other);
    adapterReads += o->adapterReads;
    forwardAlignedReads += o->forwardAlignedReads;
    chimeraCandidates += o->chimeraCandidates;
    chimeras += o->chimeras;
    totalBases += o->totalBases;
    indelEvents += o->indelEvents;
    mismatches += o->mismatches;
    comparedBases += o->comparedBases;
    hqComparedBases += o->hqComparedBases;
    cycleCounts.merge(o->cycleCounts);
    hqMismatchCounts.merge(o->hqMismatchCounts);
    totalReads += o->totalReads;
    pfReads += o->pfReads;
    pfNoiseReads += o->pfNoiseReads;
    pfReadsAligned += o->pfReadsAligned;
    pfAlignedBases += o->pfAlignedBases;
    pfHqAlignedReads += o->pfHqAlignedReads;
    pfHqAlignedBases += o->pfHqAlignedBases;
    pfHqAlignedQ20Bases += o->pfHqAlignedQ20Bases;
    readsAlignedInPairs += o->readsAlignedInPairs;
}

void AlignmentSummaryMetric::reset() {
    // The count maps keep their storage: the category wrapper resets once per read.
    cycleCounts.clear();
    hqMismatchCounts.clear();
    adapterReads = forwardAlignedReads = chimeraCandidates = chimeras = totalBases = indelEvents = 0;
    mismatches = comparedBases = hqComparedBases = 0;
    totalReads = pfReads = pfNoiseReads = pfReadsAligned = pfAlignedBases = pfHqAlignedReads = 0;
    pfHqAlignedBases = pfHqAlignedQ20Bases = readsAlignedInPairs = badCycles = 0;
    pctPfReads = pctPfReadsAligned = pfHqMedianMismatches = pfMismatchRate = pfHqErrorRate = 0;
    pfIndelRate = meanReadLength = pctReadsAlignedInPairs = strandBalance = pctChimeras = pctAdapter = 0;
}

void AlignmentSummaryMetric::finalize() {
    // With no reads, every derived value stays at its reset value of 0.
    if (totalReads == 0) return;
    const double total = static_cast<double>(totalReads);
    pctPfReads = pfReads / total;
    pctAdapter = pfReads > 0 ? static_cast<double>(adapterReads) / pfReads : 0;
    meanReadLength = totalBases / total;
    badCycles = 0;
    for (const auto& e : cycleCounts)
        if (e.second / total >= 0.8) ++badCycles;
    if (pfReads > 0) pctPfReadsAligned = static_cast<double>(pfReadsAligned) / pfReads;
    if (pfReadsAligned > 0) {
        pctReadsAlignedInPairs = static_cast<double>(readsAlignedInPairs) / pfReadsAligned;
        strandBalance = static_cast<double>(forwardAlignedReads) / pfReadsAligned;
    }
    if (chimeraCandidates > 0) pctChimeras = static_cast<double>(chimeras) / chimeraCandidates;
    if (comparedBases > 0) pfMismatchRate = static_cast<double>(mismatches) / comparedBases;
    pfHqMedianMismatches = histogramMedian(hqMismatchCounts);
    if (hqComparedBases > 0) {
        int64_t sum = 0;
        // Summing k times the number of reads gives all HQ mismatches, e.g. {0: 5, 2: 3} gives 6.
        for (const auto& e : hqMismatchCounts) sum += e.first * e.second;
        pfHqErrorRate = static_cast<double>(sum) / hqComparedBases;
    }
    if (pfAlignedBases > 0) pfIndelRate = static_cast<double>(indelEvents) / pfAlignedBases;
}

const char* alignmentSummaryTitle() {
    return "TOTAL_READS\tPF_READS\tPCT_PF_READS\tPF_NOISE_READS\tPF_READS_ALIGNED\tPCT_PF_READS_ALIGNED\t"
           "PF_ALIGNED_BASES\tPF_HQ_ALIGNED_READS\tPF_HQ_ALIGNED_BASES\tPF_HQ_ALIGNED_Q20_BASES\t"
           "PF_HQ_MEDIAN_MISMATCHES\tPF_MISMATCH_RATE\tPF_HQ_ERROR_RATE\tPF_INDEL_RATE\tMEAN_READ_LENGTH\t"
           "READS_ALIGNED_IN_PAIRS\tPCT_READS_ALIGNED_IN_PAIRS\tBAD_CYCLES\tSTRAND_BALANCE\tPCT_CHIMERAS\t"
           "PCT_ADAPTER";
}

// The fields appended at offset n must follow alignmentSummaryTitle's 21 columns in order.
std::string formatAlignmentSummaryRow(const AlignmentSummaryMetric& m) {
    char buf[1024];
    int n = snprintf(buf, sizeof buf, "%ld\t%ld\t%lf\t%ld\t%ld\t%lf\t%ld\t", (long)m.totalReads, (long)m.pfReads,
                     m.pctPfReads, (long)m.pfNoiseReads, (long)m.pfReadsAligned, m.pctPfReadsAligned,
                     (long)m.pfAlignedBases);
    n += snprintf(buf + n, sizeof buf - n, "%ld\t%ld\t%ld\t%lf\t%lf\t", (long)m.pfHqAlignedReads,
                  (long)m.pfHqAlignedBases, (long)m.pfHqAlignedQ20Bases, m.pfHqMedianMismatches,
                  m.pfMismatchRate);
    n += snprintf(buf + n, sizeof buf - n, "%lf\t%lf\t%lf\t%ld\t%lf\t", m.pfHqErrorRate, m.pfIndelRate,
                  m.meanReadLength, (long)m.readsAlignedInPairs, m.pctReadsAlignedInPairs);
    snprintf(buf + n, sizeof buf - n, "%ld\t%lf\t%lf\t%lf", (long)m.badCycles, m.strandBalance, m.pctChimeras,
             m.pctAdapter);
    return buf;
}

void AlignmentSummaryMetric::getTitles(std::vector<std::string>& titles) const {
    titles.assign(1, alignmentSummaryTitle());
}

void AlignmentSummaryMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) const {
    lines.assign(1, std::vector<std::string>(1, formatAlignmentSummaryRow(*this)));
}

namespace metrics {

void splitAdapterList(const char* text, std::vector<std::string>& adapters) {
    adapters.clear();
    // "AC,,GT" gives "AC", "" and "GT"; a trailing comma adds a final empty piece.
    if (!text || !*text) return;
    const char* p = text;
    for (const char* comma; (comma = strchr(p, ',')) != nullptr; p = comma + 1) adapters.emplace_back(p, comma);
    adapters.emplace_back(p);
}

std::string reverseComplement(const std::string& s) {
    static const char kTable[] = "TNGNNNCNNNNNNNNNNNNA";
    std::string out(s.rbegin(), s.rend());
    // Bytes outside A..T, lower case included, become 'N', e.g. "ACGn" gives "NCGT".
    for (char& c : out) c = (c >= 'A' && c <= 'T') ? kTable[c - 'A'] : 'N';
    return out;
}

void buildAdapterKmers(const std::vector<std::string>& adapters, std::vector<std::string>& kmers) {
    std::set<std::string> distinct;
    for (const std::string& a : adapters) {
        // Adapters shorter than 16 give no k-mers; an adapter of length 20 gives 5 windows.
        if (a.size() < static_cast<size_t>(kAdapterKmer)) continue;
        for (size_t p = 0; p + kAdapterKmer <= a.size(); ++p) {
            std::string k = a.substr(p, kAdapterKmer);
            // Windows with two or more 'N' are skipped, and so are their reverse complements.
            if (std::count(k.begin(), k.end(), 'N') >= 2) continue;
            distinct.insert(reverseComplement(k));
            distinct.insert(std::move(k));
        }
    }
    kmers.assign(distinct.begin(), distinct.end());
}

}  // namespace metrics

}  // namespace talvoren
