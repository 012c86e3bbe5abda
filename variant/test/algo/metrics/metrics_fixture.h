#pragma once
// Fixtures of the read-metric tests: a random reference and BAM files made by
// samtools from SAM text, and a small walker that drives metric algos through
// their engines shard by shard, as the driver's walkers and merger do.

#include <cstdint>
#include <string>
#include <vector>

namespace talvoren::test {

// A reference FASTA with .fai: chr1 of 6000 and chr2 of 3000 random bases.
struct MetricsReference {
    explicit MetricsReference(const std::string& dir, uint32_t seed = 11);
    std::string path;
    std::vector<std::pair<std::string, std::string>> contigs;  // name, bases
};

// SAM text over the reference: pairs in FR, RF and tandem orientation, mates
// on other contigs, unmapped mates, unpaired reads, secondary, supplementary,
// duplicate and QC-failed reads, indels, clips, mismatches and no-calls, and
// unplaced pairs at the end. `pairs` and `unpaired` set the amounts (0 for
// none). Forward reads never show a T over a reference C, so the text has no
// conversion for peers that count them as mismatches.
std::string metrics_sam(const MetricsReference& ref, int pairs, int unpaired, uint32_t seed);
// The header of metrics_sam alone.
std::string metrics_sam_header(const MetricsReference& ref);

// Writes `sam` as a coordinate-sorted, indexed BAM file `bam`.
void make_indexed_bam(const std::string& sam, const std::string& bam);

// One algo of a walk: its command-line words after "--algo" (the name first;
// the output file last).
using AlgoWords = std::vector<std::string>;

struct WalkSettings {
    int shardSize = 100000;
    int threads = 1;  // engines sets, given shards in turn
    // Regions as "contig:start-end" (0-based, end exclusive) in order; empty:
    // whole contigs. The unplaced reads are walked unless noCoor is false.
    std::vector<std::string> regions;
    bool noCoor = true;
};

// Creates the algos with a context over the reference and the BAM, walks the
// shards and merges the results in shard order, then ends every algo.
// Throws what the algos throw.
void walk_metrics(const std::string& reference, const std::string& bam, const std::vector<AlgoWords>& algos,
                  const WalkSettings& settings);

}  // namespace talvoren::test
