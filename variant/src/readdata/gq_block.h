#pragma once
// GVCF reference blocks: consecutive positions whose genotype quality falls in
// one GQ band, written as a single record with the ALT allele "<NON_REF>".
//
// A block that touches a shard edge travels in the shard's output as an
// "#FGQB" line, tab-separated:
//   #FGQB  length  bandLow  bandHigh  contig  start+1  refBases  DPs  GQs  minPL
// refBases run-length coded as the byte and the number of further repeats
// (AAAC -> A2C); DPs and GQs as runs "value" or "value x count" joined by '+'
// (10,10,12 -> 10x2+12); minPL comma-separated.

#include <cstdint>
#include <vector>

namespace talvoren {

class IOHandle;

struct GQBlock {
    int32_t bandLow = -1;   // inclusive GQ band bound; -1: no block
    int32_t bandHigh = -1;  // exclusive GQ band bound; -1: no block
    int32_t start = 0;      // 0-based first position
    int32_t end = 0;        // 0-based exclusive end
    std::vector<int32_t> minPL;    // per genotype, the smallest PL over the block
    std::vector<int32_t> GQs;      // one per position
    std::vector<int32_t> DPs;      // one per position
    std::vector<char> refBases;    // one per position; '.' where unknown

    // Writes the block's "#FGQB" line; true when `out` has no error afterwards.
    bool write(IOHandle* out, const char* contig) const;

    // Reads one "#FGQB" line at the current position of `in`, with its contig
    // name into `contig` (`contigSize` bytes). When the next bytes are not an
    // "#FGQB" line the input is put back, the block becomes the no-block state,
    // `contig` becomes empty, and the result is still true. False when a line
    // begins with "#FGQB" and a tab but is malformed or cut short (the block is
    // then partly filled).
    bool read(IOHandle* in, char* contig, int contigSize);
};

// Writes the DPs or GQs field followed by its tab.
void writeRunList(IOHandle* out, const std::vector<int32_t>& values);

// Fills `preSized` (its size set beforehand) from a DPs or GQs field; true only
// when the field held exactly that many values and ended at a tab.
bool readRunList(IOHandle* in, std::vector<int32_t>& preSized);

// Reads one signed decimal number byte by byte. `pending` holds a byte already
// read (0 when none). On return `pending` holds the first byte after the
// number, or -1 at the end of input; a byte that is not a digit ends the call
// with the result 0.
int readDecimal(IOHandle* in, int& pending);

}  // namespace talvoren
