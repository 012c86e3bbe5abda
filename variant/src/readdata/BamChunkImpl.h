#pragma once
// Chunk files: BAM files whose records form one or more coordinate-sorted runs,
// each run delimited by two BGZF virtual offsets (block address << 16 | offset
// in the block).
//
// BamChunkImpl reads only the records of one run; the chunk list names chunk
// files with their run boundaries, and its text form is the chunk index
// ".chunks.idx" ("path[i] begin end" per run); merge_chunkfiles merges every
// run of a list into one indexed output, in parallel on a private pool;
// MultiChunkStream reads the runs of one file, each sorted by a comparator, as
// one stream in that order.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bamimpl.h"
#include "readdata/readstream.h"

namespace talvoren {

// Per chunk file: its path and run boundaries o0 .. on; run i is [oi, oi+1).
// A file with fewer than two boundaries has no run.
using ChunkFileList = std::vector<std::pair<std::string, std::vector<uint64_t>>>;
using MultiChunkFileInfo = std::pair<std::string, std::vector<unsigned long>>;

class BamChunkImpl : public BAMImpl {
public:
    explicit BamChunkImpl(const char* path) : BAMImpl(path) {}
    ~BamChunkImpl() override;

    // The whole file, opened for reading with its header read; throws
    // RuntimeError "Failed to read %s: %s\n".
    static BamChunkImpl* openChunkFile(const char* path);
    // Limits the handle to [begin, end) and positions it at begin.
    void setRange(uint64_t begin, uint64_t end);
    // A handle on the same file (a duplicate byte stream, the shared header)
    // limited to [begin, end); null when this handle is not open. Delete it
    // before this handle.
    BamChunkImpl* reopen(uint64_t begin, uint64_t end);
    // Records while the position is below end; then 0.
    int bam_read1(bam1_t*& b) override;

    uint64_t begin = 0;
    uint64_t end = UINT64_MAX;
};

// Writes "%s[%d] %ld %ld\n" per run; false after printing why.
bool writeChunkIndex(const ChunkFileList& chunks, const char* path);
// Reads a chunk index: consecutive runs of one file become one entry; a line
// holding only a path means that whole BAM file after its header. False after
// printing why.
bool readChunkIndex(ChunkFileList& out, const char* path);

// Merges every run of chunks in coordinate order into output (format "bam";
// CRAM is refused) with its index, on `threads` private workers. With
// removeInputs the chunk files that this run created (run_files.h) are deleted
// afterwards; other files are never touched. The number of records merged.
int64_t merge_chunkfiles(const std::string& reference, const ChunkFileList& chunks, const std::string& output,
                         const bam_header_t* header, const std::map<std::string, std::string>& options,
                         const std::string& format, int threads, bool removeInputs);

class ReadFileHeader;

// The runs of one chunk file, each sorted by L, read as one stream in L order.
template <class L>
class MultiChunkStream : public ReadStream {
public:
    // At least two boundaries. Reading ahead starts on the pool at once.
    MultiChunkStream(const MultiChunkFileInfo& info, thread_coop* pool);
    ~MultiChunkStream() override;
    using ReadStream::read;
    void close() override { inner->close(); }
    int readHeader() override { return 0; }
    const bam_header_t* getHeader() override { return chunks.front()->header; }
    int read(bam1_t*& rec) override { return inner->read(rec); }
    // All runs share one header: the input is always 0.
    int read(bam1_t*& rec, int& input) override {
        input = 0;
        return inner->read(rec);
    }

    std::vector<BamChunkImpl*> chunks;
    ReadFileHeader* header = nullptr;
    HierarchicalReadStream<L>* inner = nullptr;
};

extern template class MultiChunkStream<BamTagLess>;

}  // namespace talvoren
