#pragma once
// Helpers of the VCF writer tests: headers, file contents, record lines.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/contig.h"
#include "readdata/vcfheader.h"

namespace talvoren::test {

// A VCF header with the given contigs and samples and the INFO and FORMAT
// definitions the tests' records use.
VCFHeader makeHeader(const std::vector<Contig>& contigs, const std::vector<std::string>& samples);

// The content of a file, decompressed when it is BGZF.
std::string vcfText(const std::string& path);

// The data lines (not starting with '#') of a VCF text.
std::vector<std::string> dataLines(const std::string& text);

// Reference span of a data line: 0-based start and exclusive end (END= in
// INFO, else POS + length of REF).
struct Span {
    std::string chrom;
    uint32_t start, end;
};
Span spanOf(const std::string& line);

// Equal texts, or the first line where they differ (instead of both texts).
::testing::AssertionResult sameText(const std::string& actual, const std::string& expected);

}  // namespace talvoren::test
