/*
 * Reads and writes GVCF reference blocks as "#FGQB" text lines, and turns a block into a <NON_REF>
 * VariantContext. write emits the header numbers, the run-length-coded bases, the DP and GQ runs
 * through writeRunList, then the comma-separated minPL. read follows the same order byte by byte
 * with readDecimal, which carries a one-byte lookahead in `pending` from call to call so each
 * field's terminator can be checked. read sizes the DP and GQ vectors from the block length before
 * readRunList fills them, so a field with too many or too few values fails.
 */
#include "readdata/gq_block.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "readdata/iohandle.h"
#include "readdata/vcf_record.h"

namespace talvoren {

namespace {

// One byte of input, or -1 at the end of input or on a read error.
int getByte(IOHandle* in) {
    unsigned char c;
    return in->read(&c, 1) == 1 ? c : -1;
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

// Example: with pending 0 and input "12\t", it reads '1' and '2', returns 12 and leaves '\t' in
// pending. A sign is consumed even when no digit follows it, and a pending of -1 passed in returns
// 0 at once.
int readDecimal(IOHandle* in, int& pending) {
    int c = pending;
    if (c == 0) c = getByte(in);
    if (c < 0) {
        pending = -1;
        return 0;
    }
    bool negative = false;
    if (c == '-' || c == '+' || c == 0) {
        negative = c == '-';
        c = getByte(in);
        if (c < 0) {
            pending = -1;
            return 0;
        }
    }
    if (!isDigit(c)) {
        pending = c;
        return 0;
    }
    // Unsigned accumulation: an absurdly long number wraps instead of overflowing.
    uint32_t value = 0;
    while (isDigit(c)) {
        value = value * 10 + static_cast<uint32_t>(c - '0');
        c = getByte(in);
    }
    pending = c;
    return static_cast<int>(negative ? 0u - value : value);
}

// Equal neighbours form one run: {10,10,12} prints "10x2", '+', then "12" and the closing tab. An
// empty vector still writes its tab, so the line keeps its field count.
void writeRunList(IOHandle* out, const std::vector<int32_t>& values) {
    size_t i = 0;
    if (values.empty()) (void)out->write("\t", 1);
    while (i < values.size()) {
        size_t j = i + 1;
        while (j < values.size() && values[j] == values[i]) ++j;
        char sep = j == values.size() ? '\t' : '+';
        if (j - i >= 2) out->printf("%dx%d%c", values[i], static_cast<int>(j - i), sep);
        else out->printf("%d%c", values[i], sep);
        i = j;
    }
}

bool readRunList(IOHandle* in, std::vector<int32_t>& preSized) {
    int pending = getByte(in);
    size_t stored = 0;
    // A field that is only a tab is valid only for an empty vector.
    if (pending == '\t') return preSized.empty();
    for (;;) {
        int value = readDecimal(in, pending);
        int count = 1;
        if (pending == 'x') {
            pending = 0;
            count = readDecimal(in, pending);
            if (count < 0) return false;
        }
        // Refuses a run that would write past the pre-set size; a count of 0 stores nothing.
        if (static_cast<size_t>(count) > preSized.size() - stored) return false;
        std::fill_n(preSized.begin() + stored, count, value);
        stored += count;
        // A '+' followed directly by the tab is accepted as the end of the field.
        if (pending == '+') {
            pending = getByte(in);
            if (pending == '\t') break;
            continue;
        }
        if (pending != '\t') return false;
        break;
    }
    return stored == preSized.size();
}

// The position is written 1-based (start + 1) and the extent as end - start, and read undoes both.
// Each base is followed by its number of extra copies when it repeats: "AAAC" gives A, 2, C.
bool GQBlock::write(IOHandle* out, const char* contig) const {
    out->printf("#FGQB\t%d\t%d\t%d\t%s\t%u\t", end - start, bandLow, bandHigh, contig,
                static_cast<unsigned>(start) + 1);
    for (size_t i = 0; i < refBases.size();) {
        size_t j = i + 1;
        while (j < refBases.size() && refBases[j] == refBases[i]) ++j;
        (void)out->write(&refBases[i], 1);
        if (j - i > 1) out->printf("%d", static_cast<int>(j - i - 1));
        i = j;
    }
    (void)out->write("\t", 1);
    writeRunList(out, DPs);
    writeRunList(out, GQs);
    for (size_t i = 0; i < minPL.size(); ++i)
        out->printf(i + 1 < minPL.size() ? "%d," : "%d\n", minPL[i]);
    // With no minPL values the line still ends here.
    if (minPL.empty()) (void)out->write("\n", 1);
    return out->error() == 0;
}

bool GQBlock::read(IOHandle* in, char* contig, int contigSize) {
    // The offset is saved so that bytes which are not a block line can be put back; if the seek
    // fails, nothing is read and the block is reset without putting anything back.
    int64_t mark = in->seek(0, SEEK_CUR);
    char magic[6];
    ssize_t got = mark < 0 ? -1 : in->read_until(magic, sizeof magic, '\t');
    if (got != 6 || memcmp(magic, "#FGQB\t", 6) != 0) {
        if (mark >= 0) in->seek(mark, SEEK_SET);
        bandLow = bandHigh = -1;
        start = end;
        minPL.clear();
        GQs.clear();
        DPs.clear();
        refBases.clear();
        if (contigSize > 0) contig[0] = '\0';
        return true;
    }

    int pending = 0;
    int length = readDecimal(in, pending);
    if (pending != '\t') return false;
    pending = 0;
    bandLow = readDecimal(in, pending);
    if (pending != '\t') return false;
    pending = 0;
    bandHigh = readDecimal(in, pending);
    if (pending != '\t') return false;

    int n = 0;
    for (;;) {
        int c = getByte(in);
        if (c < 0) return false;
        if (c == '\t') break;
        // Stops two bytes short of contigSize so the terminating NUL always fits.
        if (n >= contigSize - 2) return false;
        contig[n++] = static_cast<char>(c);
    }
    if (contigSize > 0) contig[n] = '\0';

    pending = 0;
    int first = readDecimal(in, pending);
    if (pending != '\t') return false;
    // Undoes the 1-based start: a written start of 101 with length 5 gives start 100 and end 105.
    start = first - 1;
    end = start + length;

    refBases.assign(length < 0 ? 1 : length, '\0');
    DPs.assign(length < 0 ? 0 : length, 0);
    GQs.assign(length < 0 ? 0 : length, 0);

    // Field 7: each base followed by the number of further repeats.
    pending = getByte(in);
    size_t stored = 0;
    // Trace for length 4 and "A2C\t": 'A' with repeats 2 fills three bases; 'C' is followed by the
    // tab, so readDecimal returns 0 and one C fills the fourth. A field that is only a tab passes
    // only for length 0.
    if (pending != '\t') {
        for (;;) {
            if (pending == 0) pending = getByte(in);
            if (pending < 0) return false;
            char base = static_cast<char>(pending);
            pending = 0;
            int repeats = readDecimal(in, pending);
            // repeats + 1 bases must fit in what is left; otherwise the line is rejected.
            if (repeats < 0 || static_cast<size_t>(repeats) >= refBases.size() - stored)
                return false;
            std::fill_n(refBases.begin() + stored, repeats + 1, base);
            stored += repeats + 1;
            if (pending == '\t') break;
            if (pending < 0) return false;
        }
    }
    if (stored != refBases.size()) return false;

    if (!readRunList(in, DPs) || !readRunList(in, GQs)) return false;

    minPL.clear();
    pending = getByte(in);
    if (pending == '\n') return true;
    // The first minPL byte is already in pending, so readDecimal starts from it; the list must end
    // at '\n'.
    for (;;) {
        minPL.push_back(readDecimal(in, pending));
        if (pending != ',') break;
        pending = 0;
    }
    return pending == '\n';
}

// Builds a one-sample reference-block record. REF is only the block's first reference base (the
// empty allele when there are no bases), ALT is <NON_REF>, and END is block.end, which as a
// 0-based exclusive end equals the 1-based last position.
VariantContext::VariantContext(const GQBlock& block, const std::string& contig,
                               const std::string& sample)
    : VariantContext() {
    chrom = contig;
    pos = block.start;
    end = block.end;
    ref = {block.refBases.empty() ? emptyAllele.bases : block.refBases.data(),
           block.refBases.empty() ? 0 : 1, 0};
    alts.push_back(nonRefAllele);
    addInfo("END", "%d", block.end);

    size_t nPL = block.minPL.size();
    std::string gt;
    // nPL PL values give nPL - 1 zero alleles, so 3 PLs give "0/0"; with fewer than two PLs, GT is
    // empty.
    for (size_t i = 1; i < nPL; ++i) gt += i == 1 ? "0" : "/0";
    addFormat(sample, "GT", "%s", gt.c_str());

    if (!block.DPs.empty()) {
        std::vector<int32_t> sorted(block.DPs);
        std::sort(sorted.begin(), sorted.end());
        // DP is the median depth, the upper one for an even count ({4,6,8,9} gives 8), and MIN_DP
        // is the smallest.
        addFormat(sample, "DP", "%d", sorted[sorted.size() / 2]);
        addFormat(sample, "MIN_DP", "%d", sorted.front());
    }

    // GQ: distance from the best genotype to the second best, at most 99.
    int64_t best = INT32_MAX, second = INT32_MAX;
    for (int32_t pl : block.minPL) {
        if (pl < best) {
            second = best;
            best = pl;
        } else if (pl < second) {
            second = pl;
        }
    }
    addFormat(sample, "GQ", "%d", static_cast<int>(std::min<int64_t>(second - best, 99)));

    // PL values are added one addFormat call each, in genotype order.
    for (int32_t pl : block.minPL) addFormat(sample, "PL", "%d", pl);
}

}  // namespace talvoren
