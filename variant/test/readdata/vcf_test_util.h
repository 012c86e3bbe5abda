#pragma once
// Helpers for the tests of VCF reading, sorting and piece merging: contig
// lists, generated VCF text, and shell commands that run the peer tools.

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "readdata/contig.h"

namespace talvoren::test {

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

// `text` without its '#' lines.
std::string data_lines(const std::string& text);

}  // namespace talvoren::test
