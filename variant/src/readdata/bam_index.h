#pragma once
// BamIndex: the BAI index of a BAM file.
//
// Loaded once (or built by scanning the BAM file) and then shared read-only by
// every fetch state of every thread; writers fill one through a
// BamIndexHelper and save it with finish(). Load, build and save failures
// throw InvalidArgument or RuntimeError.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/BamHandle.h"

namespace talvoren {

// Per contig: bin number -> chunks, and one virtual offset per 16384-base window.
using BamBinMap = std::map<uint32_t, std::vector<IndexChunk>>;
using BamLinearIndex = std::vector<uint64_t>;

// Positions must stay below 2^29; longer contigs cannot be indexed.
constexpr uint32_t kBamIndexMaxPos = 1u << 29;

class BamIndex : public BamIndexBase {
public:
    // An index to load for the BAM file at bamPath; mode "0" load only, "1"
    // load or build, "2" and above always build.
    BamIndex(const char* bamPath, const char* mode);
    // An empty index over nRef contigs that a writer fills and finish() saves
    // to indexPath.
    BamIndex(const char* indexPath, int32_t nRef);
    ~BamIndex() override;

    void finish() override;
    int queryState(int tid, uint32_t begin, uint32_t end, BAMHandle::FetchState& state) const override;
    int queryChunks(int tid, uint32_t begin, uint32_t end, std::vector<IndexChunk>& chunks) const override;

    // Fills the tables from the index file next to bamPath, or builds them
    // (and saves them) as the mode allows; 0, or throws.
    int load(const char* bamPath);
    // Builds the tables by scanning the BAM file; 0, or throws.
    int build(const char* bamPath);
    // Writes the index file; 0, or throws.
    int save(const char* indexPath) const;
    // 1 when nothing was appended (tid < 0 or end < begin), else 0.
    int query(int tid, uint32_t begin, uint32_t end, std::vector<IndexChunk>& chunks) const;
    // Where the records without coordinate begin: kind 0 for BAM, 1 for CRAM;
    // the flag tells whether the answer came from the metadata bins.
    std::pair<uint64_t, bool> noCoorOffset(int kind) const;
    // Records according to the metadata: without coordinate plus mapped and
    // unmapped of every contig that has a metadata bin.
    uint64_t readCount() const;
    // Dumps the tables when the environment variable bam_index_print is set.
    void print(FILE* out) const;
    // 1 when both indexes are equal up to one constant offset shift.
    int compare(const BamIndex& other, FILE* out) const;

    std::string path;
    int built = 0;
    int mode = 0;
    int status = 0;  // -2: reads that cannot be indexed were found; finish saves nothing
    int swap = 0;
    int32_t n_ref = 0;
    uint64_t n_no_coor = 0;
    std::vector<BamBinMap> bins;
    std::vector<BamLinearIndex> linear;

private:
    void readFile(IOHandle* in, const std::string& name);
};

// True when the header is null, has no contigs, or every contig fits the BAI
// limit; otherwise prints a line per longer contig and returns false.
bool checkBamIndexContigs(const bam_header_t* header);

}  // namespace talvoren
