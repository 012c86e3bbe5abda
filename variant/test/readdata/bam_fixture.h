#pragma once
// BAM fixtures made by samtools from SAM text written by the tests.

#include <cstdint>
#include <string>
#include <vector>

namespace talvoren::test {

// Runs samtools with the arguments; its standard output. Throws
// std::runtime_error (with samtools' message) when it fails.
std::string samtools(const std::vector<std::string>& args);

// Writes `sam` to `<bam>.sam` and converts it to the BAM file `bam`.
void sam_to_bam(const std::string& sam, const std::string& bam);

// A coordinate-sorted SAM text with @HD, @SQ (chr1 200000, chr2 60000, chr3
// 1000), an @RG, and `n` reads of many shapes: clips, deletions, skips,
// insertions, reads spanning several index windows (without bases), placed unmapped mates and
// reads without coordinate at the end. Deterministic for a seed.
std::string generated_sam(int n, uint32_t seed);

}  // namespace talvoren::test
