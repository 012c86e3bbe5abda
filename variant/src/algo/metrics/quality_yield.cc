// QualityYield: the quality yield accumulator and its algo.

#include "algo/metrics/quality_yield.h"

#include <cstdio>
#include <cstring>

#include "algo/algo_registry.h"
#include "algo/option_table.h"
#include "base/exception.h"
#include "readdata/read.h"

namespace talvoren {

// The builder passes itself, so each accumulator reads includeSecondary and includeSupplementary
// through this pointer and needs the builder to outlive it.
ReadMetrics* QualityYieldMetricsBuilder::create() const { return new QualityYieldMetrics(this); }

void QualityYieldMetrics::handleRead(const BAMRead* read, const std::string&, Locus) {
    const uint16_t f = read->flag;
    // Flags follow SAM: 0x100 marks a secondary alignment and 0x800 a supplementary one; each is
    // dropped unless its option was set to true.
    if ((f & 0x100) && !settings->includeSecondary) return;
    if ((f & 0x800) && !settings->includeSupplementary) return;
    // A negative length counts as 0 bases.
    const int n = read->len > 0 ? read->len : 0;
    // PF means the 0x200 bit (failed vendor quality check) is clear.
    const bool pf = !(f & 0x200);
    ++reads;
    bases += n;
    if (pf) {
        ++pfReads;
        pfBases += n;
    }
    // A read without bases still counts in reads and pfReads but adds nothing to the quality sums.
    if (n == 0) return;
    const uint8_t* q = const_cast<BAMRead*>(read)->getQuals();
    int64_t sum = 0, q20 = 0, q30 = 0;
    for (int i = 0; i < n; ++i) {
        sum += q[i];
        q20 += q[i] >= 20;
        q30 += q[i] >= 30;
    }
    // Still a raw sum here; finalize divides by 20, e.g. qualities 30, 30 and 20 sum to 80 and
    // give a yield of 4.
    q20EquivalentYield += sum;
    q20Bases += q20;
    q30Bases += q30;
    if (pf) {
        pfQ20EquivalentYield += sum;
        pfQ20Bases += q20;
        pfQ30Bases += q30;
    }
}

// readLength is not merged: finalize derives it from the merged reads and bases.
void QualityYieldMetrics::merge(const ReadMetrics* other) {
    const auto* o = static_cast<const QualityYieldMetrics*>(other);
    reads += o->reads;
    pfReads += o->pfReads;
    bases += o->bases;
    pfBases += o->pfBases;
    q20Bases += o->q20Bases;
    pfQ20Bases += o->pfQ20Bases;
    q30Bases += o->q30Bases;
    pfQ30Bases += o->pfQ30Bases;
    q20EquivalentYield += o->q20EquivalentYield;
    pfQ20EquivalentYield += o->pfQ20EquivalentYield;
}

void QualityYieldMetrics::reset() {
    reads = pfReads = readLength = bases = pfBases = 0;
    q20Bases = pfQ20Bases = q30Bases = pfQ30Bases = 0;
    q20EquivalentYield = pfQ20EquivalentYield = 0;
}

// Must run once, after every merge, because each call divides the yields again. Example: 3 reads
// with 301 bases give a read length of 100.
void QualityYieldMetrics::finalize() {
    readLength = reads ? bases / reads : 0;
    q20EquivalentYield /= 20;
    pfQ20EquivalentYield /= 20;
}

void QualityYieldMetrics::getTitles(std::vector<std::string>& titles) const {
    titles.assign(1,
                  "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\t"
                  "PF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD");
}

void QualityYieldMetrics::getTextOutputs(std::vector<std::vector<std::string>>& lines) const {
    char buf[1024];
    snprintf(buf, sizeof buf, "%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld", (long)reads, (long)pfReads,
             (long)readLength, (long)bases, (long)pfBases, (long)q20Bases, (long)pfQ20Bases, (long)q30Bases,
             (long)pfQ30Bases, (long)q20EquivalentYield, (long)pfQ20EquivalentYield);
    lines.assign(1, std::vector<std::string>(1, buf));
}

class QualityYield : public ReadMetricsAlgo {
public:
    QualityYield(const AlgoContext& ctx, int argc, char** argv);
};

namespace {

const OptionTable::Entry kOptions[] = {
    {"include_secondary", 1, 0, "Include bases from secondary alignments in metrics\n(default: false)"},
    {"include_supplementary", 1, 0, "Include bases from supplementary alignments in metrics\n(default: false)"},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<QualityYield> builder("QualityYield", "Metrics");

}  // namespace

// Help mode returns before the output is opened or the factory added, so no accumulator exists
// then.
QualityYield::QualityYield(const AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argc, argv) {
    OptionTable table;
    table.add(kOptions);
    if (helpMode(table,
                 "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                 "         --algo %s qy_metrics.txt\n\n"))
        return;
    bool secondary = false, supplementary = false;
    while (const char* option = nextOption(table, argc, argv))
        (strcmp(option, "include_secondary") == 0 ? secondary : supplementary) = boolValue(option, optarg);
    // Must come after the option loop, because openOutput takes the output path from the optind
    // the loop left.
    openOutput(argc, argv, headerLine(argc, argv, false));
    addFactory(new QualityYieldMetricsBuilder(secondary, supplementary));
}

}  // namespace talvoren
