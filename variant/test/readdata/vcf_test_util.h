#pragma once
// Helpers of the VCF tests: headers, file contents, record lines, generated
// fixtures and shell commands that run the peer tools.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/coop/thread_coop.h"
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

// A contig list whose names stay valid as long as the object.
struct ContigList {
    explicit ContigList(const std::vector<std::pair<std::string, uint32_t>>& list);
    ContigList(const ContigList&) = delete;
    std::vector<std::string> names;
    std::vector<Contig> contigs;
};

// The header of a VCF file with one contig line per contig and one sample.
std::string vcf_header(const ContigList& contigs);

// A sorted dbSNP-like body: `count` records per contig at random positions,
// with SNVs, insertions, deletions and records whose END reaches up to
// `maxSpan` bases past POS; several records may share a position.
std::string vcf_body(const ContigList& contigs, int count, uint32_t maxSpan, std::mt19937& rng);

// Runs `command` through /bin/sh; fails the test when it exits non-zero.
std::string shell(const std::string& command);

// The lines of `text` (each with its newline), in order.
std::vector<std::string> lines_of(const std::string& text);

// The data lines of a file (decompressed when BGZF), each with its newline.
std::string data_lines_text(const std::string& path);

// Sorts lines in the line order: contig (its place in `contigs`), POS, then bytes.
void sort_lines(std::vector<std::string>& lines, const ContigList& contigs);

// A task pool with `n` worker threads, joined when the object dies.
struct WorkerPool {
    explicit WorkerPool(int n);
    ~WorkerPool();
    thread_coop pool;
    std::atomic<int> running{1};
};

// Equal texts, or the first line where they differ (instead of both texts).
::testing::AssertionResult sameText(const std::string& actual, const std::string& expected);

}  // namespace talvoren::test
