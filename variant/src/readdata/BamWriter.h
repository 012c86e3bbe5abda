#pragma once
// Alignment writers.
//
// ReadWriter writes one output record by record: a whole BAM file with its
// header and BAI index, or the headerless body of one shard whose index data
// travels in the shard's result. ParallelReadWriter assembles one final file
// from shard bodies handed to it in shard order. The factories pick the
// implementation from a format name the caller has decided ("bam" in any
// letter case); CRAM output is refused until its writer exists, and any other
// name is an error.
//
// BamWriter builds the BAI data while it writes, so no second pass is needed;
// with asynchronous compression (setAsync) each index entry gets a provisional
// offset (block sequence number << 16 | offset in block) that is corrected when
// the BGZF layer reports where the block went. ParallelBamWriter splices shard
// bodies as raw BGZF bytes, never recompressing, and merges their index data
// shifted by each shard's place in the final file.
//
// Failures: write and doneBam return -1 with error() and errmsg() set; opening
// and index failures throw RuntimeError or InvalidArgument. Writers are closed
// explicitly (doneBam, close); a writer destroyed before that leaves its output
// unfinished (no end-of-file block, no index), never a file that looks complete.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "readdata/bam_record.h"

namespace talvoren {

class AsyncWriteHelper;
class BAMImpl;
class BamIndex;
class BamIndexHelper;
class FAHandle;
class IOHandle;
class thread_coop;

using WriterOptions = std::map<std::string, std::string>;

// Per-shard data of a writer, carried in the shard's result.
class WriterDataImpl {
public:
    virtual ~WriterDataImpl();
};

class ReadWriter {
public:
    // Validates and copies the options (bam_compression: an integer 0 to 9;
    // async_pool_mem: a non-negative byte count); InvalidArgument otherwise.
    ReadWriter(const std::string& path, const WriterOptions& options);
    virtual ~ReadWriter();
    ReadWriter(const ReadWriter&) = delete;
    ReadWriter& operator=(const ReadWriter&) = delete;

    // Opens path (null: the creation path). writeHeader 1 with the header:
    // a whole file, indexed when withIndex is 1; writeHeader 0: a shard body.
    // Any asynchronous compression of an earlier use ends here: call setAsync
    // again after each open.
    virtual void open(const char* path, bam_header_t* header, int writeHeader, int withIndex);
    // Finishes the output (and in whole-file mode saves its index); 0 or -1.
    virtual int doneBam() = 0;
    // 0 or -1.
    virtual int write(const bam1_t* b) = 0;
    // Compresses the blocks of the file just opened on the pool.
    virtual void setAsync(thread_coop* pool) = 0;
    virtual int error() const { return errorCode; }
    virtual const char* errmsg() const { return errorText.c_str(); }

    // Moves the shard's data out of the writer (null when there is none).
    WriterDataImpl* takeWriterData() { return writerData.release(); }

    std::string path;         // given at creation
    std::string currentPath;  // passed to the last open
    int writeHeader = 0;
    int withIndex = 1;
    int level = -1;         // bam_compression; -1: the BGZF default
    long asyncPoolMem = 0;  // async_pool_mem in bytes; 0: one block slot per pool thread
    std::unique_ptr<WriterDataImpl> writerData;
    WriterOptions options;
    int errorCode = 0;
    std::string errorText;
};

class ParallelReadWriter {
public:
    // One shard's part of a result: the body file and its writer data (owned).
    class Result {
    public:
        Result() = default;
        Result(const std::string& path, WriterDataImpl* data) : path(path), data(data) {}
        virtual ~Result();
        std::string path;
        std::unique_ptr<WriterDataImpl> data;
    };

    ParallelReadWriter(const std::string& path, const WriterOptions& options);
    virtual ~ParallelReadWriter();
    ParallelReadWriter(const ParallelReadWriter&) = delete;
    ParallelReadWriter& operator=(const ParallelReadWriter&) = delete;

    // Writes the header part; once.
    virtual void open(bam_header_t* header) = 0;
    // Appends one shard, strictly in shard order; takes ownership of result.
    virtual void merge(Result* result) = 0;
    // Finishes the file and its index; throws on failure.
    virtual void close() = 0;

    std::string path;
    int level = -1;
    WriterOptions options;
};

// "bam" in any case gives a BamWriter; "cram" is refused (InvalidArgument) until
// CRAM output exists; any other name is an InvalidArgument.
ReadWriter* createReadWriter(const std::string& path, FAHandle* ref, const WriterOptions& options,
                             const std::string& format);
// As createReadWriter; tempDir is the run's temporary directory, where the
// parallel writer stages its header.
ParallelReadWriter* createParallelReadWriter(const std::string& path, FAHandle* ref,
                                             const WriterOptions& options,
                                             const std::string& format, const std::string& tempDir);

// One pending index entry per written record.
struct BamIndexEntry {
    int32_t tid;
    int32_t begin;  // 0-based leftmost position
    int32_t end;    // exclusive reference end
    uint32_t flag;
    uint64_t voffset;  // of the record's first byte; provisional while asynchronous
};

// The index data of one BAM shard: the shard's one-contig builder, or (for an
// empty shard) nothing; entries not yet given to a builder.
class BamIndexData : public WriterDataImpl {
public:
    BamIndexData();
    ~BamIndexData() override;
    std::deque<BamIndexEntry> pending;
    std::unique_ptr<BamIndexHelper> builder;
};

// Opens a BAM output: "-" is standard output. With writeHeader and a header it
// writes the header; with withIndex too it creates the index for indexPath and
// its builder over all contigs, starting just after the header.
void openBamOutput(const char* path, bam_header_t* header, int writeHeader, int level,
                   BAMImpl*& handle, const char* indexPath, BamIndex*& index,
                   BamIndexHelper*& builder, int withIndex);

class BamWriter : public ReadWriter {
public:
    BamWriter(const std::string& path, const WriterOptions& options);
    ~BamWriter() override;

    void open(const char* path, bam_header_t* header, int writeHeader, int withIndex) override;
    int doneBam() override;
    int write(const bam1_t* b) override;
    void setAsync(thread_coop* pool) override;

    // BGZF callbacks (argument: the writer).
    static void onBlock(void* self, off_t provisional, off_t real);
    static long asyncPoolMemOf(void* self, int flag);

    // The byte stream under the handle's BGZF layer (defined in the .cc).
    class CutOutput;

private:
    // Queues the record's entry at its offset; false when the offset is unknown.
    bool addIndexEntry(const bam1_t* b);
    // Gives the pending entries to the builder; endOffset > 0 finishes a shard builder there.
    void flushIndex(int64_t endOffset);
    void discardIndexState();
    int fail();  // copies the handle's error; always -1

    std::unique_ptr<BAMImpl> handle;
    CutOutput* output = nullptr;     // the byte stream under the handle's BGZF layer
    bam_header_t* header = nullptr;  // of the last open, not owned
    std::unique_ptr<BamIndex> index;
    std::unique_ptr<BamIndexHelper> builder;
    BamIndexData pending;
    thread_coop* pool = nullptr;
    std::deque<BamIndexEntry> asyncBIData;
};

class ParallelBamWriter : public ParallelReadWriter {
public:
    ParallelBamWriter(const std::string& path, const WriterOptions& options,
                      const std::string& tempDir);
    // Without a successful close no output is left (the unfinished file is removed).
    ~ParallelBamWriter() override;

    void open(bam_header_t* header) override;
    void merge(Result* result) override;
    void close() override;

private:
    void abandon();
    // Removes the unfinished file, if any.
    void removePartial();

    std::string tempDir;
    std::string partial;  // the file being written, renamed to path by close; empty for "-"
    std::unique_ptr<AsyncWriteHelper> writer;
    std::unique_ptr<IOHandle> output;
    int64_t offset = 0;  // bytes written, end-of-file block excluded
    unsigned char eof[28];
    std::unique_ptr<BamIndex> index;
    std::unique_ptr<BamIndexHelper> builder;
    bool closed = false;
};

// Merges a shard's index data into builder, every virtual offset moved by offset.
void mergeShard(BamIndexHelper& builder, BamIndexData* data, uint64_t offset);

}  // namespace talvoren
