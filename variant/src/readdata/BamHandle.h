#pragma once
// BAMHandle: the one object through which an alignment file is read or
// written, and FetchState, the region iterator over it.
//
// Record-level operations return codes and keep the error code and text in
// the handle (error(), errmsg()); opening, index and positioning failures
// throw RuntimeError or InvalidArgument. A handle and its fetch states are used
// by one thread at a time; other threads read through duplicates (dup), which
// share the index and the header read-only and must be destroyed before the
// handle they were made from.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/bam_record.h"
#include "readdata/iohandle.h"

namespace talvoren {

class BamIndexBase;
class FAHandle;
class thread_coop;

// A range of BGZF virtual offsets: begin inclusive, end exclusive; an end of
// all bits set means the end of the file.
struct IndexChunk {
    uint64_t begin;
    uint64_t end;
    bool operator==(const IndexChunk& o) const { return begin == o.begin && end == o.end; }
};

class BAMHandle {
public:
    class FetchState;

    // Opens an input, BAM or CRAM by its content; with withIndex its index is
    // loaded (or the call throws). The header is read by the caller (readHeader).
    static BAMHandle* openFile(const char* path, FAHandle* reference, bool withIndex);
    // The same over an open stream; CRAM when format is "CRAM" in any case.
    static BAMHandle* openStream(IOHandle* stream, const char* path, const char* const* format,
                                 FAHandle* reference, bool withIndex);
    // Drops the reference cache that the CRAM layer keeps for that reader.
    static void release_reference_cache(FAHandle* reference);

    virtual ~BAMHandle();

    // "r", "w", or "w" and a compression level digit; 0 on success.
    virtual int open(const char* mode) = 0;
    // 0, or -1 with the error recorded.
    virtual int close() = 0;
    virtual void setReference(FAHandle* ref);
    // CRAM options; BAM accepts anything.
    virtual int setOptions(const std::map<std::string, std::string>& options);
    // A handle on the same file for another thread, or null when not open.
    virtual BAMHandle* dup() = 0;
    virtual int error() const;
    virtual const char* errmsg() const;
    // Lets the stream compress blocks on the pool (see IOHandle::set_async).
    virtual int setAsync(thread_coop* pool, IOHandle::WrittenFn onBlock, void* arg,
                         IOHandle::BudgetFn estimate) = 0;
    virtual FetchState* newFetchState() = 0;
    // Reads the header from the start of the file into a new header; 0 or -1.
    virtual int readHeader() = 0;
    virtual int writeHeader() = 0;
    // Leaves the file at the first record, keeping the handle's header.
    virtual int skipHeader() = 0;
    // Positions the file at the first record without coordinate; 0 or -1.
    virtual int seekNoCoor() = 0;
    // Reads the next record (allocated when null): bytes consumed, 0 at the
    // end of the file, -1 on error.
    virtual int bam_read1(bam1_t*& b) = 0;
    virtual int write(const bam1_t* b) = 0;
    // Virtual offset of the next record.
    virtual int64_t tell() = 0;
    virtual int seek(int64_t voffset) = 0;
    virtual int flush() = 0;
    // Stores the index and takes ownership.
    virtual void setIndex(BamIndexBase* idx);
    // Stores the header without taking ownership.
    virtual void setHeader(bam_header_t* h);
    virtual int eofSize() const = 0;
    virtual std::string indexSuffix() const = 0;
    virtual int64_t readCount();
    virtual int hasReadCount();

    // The header, read first when none has been read; null when that fails.
    bam_header_t* getHeader();
    // tid and mtid in range, name length within the data, name NUL-terminated.
    bool checkRecord(const bam1_t* b) const;

    std::string path;
    std::string format;       // "BAM" or "CRAM"
    bam_header_t* header = nullptr;
    BamIndexBase* index = nullptr;
    int ownsIndex = 0;
    FAHandle* reference = nullptr;
    IOHandle* stream = nullptr;  // a stream given at construction, else null
    int errorCode = 0;
    std::string errorText;
    // Statistics: plain counters, one thread per handle.
    int64_t fills = 0;    // fetch() calls
    int64_t seeks = 0;    // seeks that moved the position
    int64_t fseeks = 0;   // of those, seeks to another compressed block
    int64_t records = 0;  // records read by fetch states
    int64_t skipped = 0;  // records before the window
    int64_t dropped = 0;  // records beyond the window
    int64_t fetched = 0;  // reads handed out by the region read cache
    BAMHandle* statsTarget = nullptr;  // parent of a duplicate: counters go there

protected:
    BAMHandle(const char* path, const char* format, IOHandle* stream);
    BAMHandle(const BAMHandle&) = delete;
    BAMHandle& operator=(const BAMHandle&) = delete;
    void setError(int code, const std::string& text);
};

// The index interface shared by BAI and CRAI.
class BamIndexBase {
public:
    // Called by writers once the file is complete.
    virtual void finish() = 0;
    virtual ~BamIndexBase();
    // The chunks of a region into the chunk list of a fetch state.
    virtual int queryState(int tid, uint32_t begin, uint32_t end, BAMHandle::FetchState& state) const = 0;
    // Appends the chunks whose records may overlap [begin, end) of contig tid,
    // sorted and merged.
    virtual int queryChunks(int tid, uint32_t begin, uint32_t end, std::vector<IndexChunk>& chunks) const = 0;
};

// Iterates over the records of a window [begin, end) of one contig, reusing
// one record buffer. Consecutive windows on a contig (each minStart equal to
// the previous end and to the new begin) are read on in file order without
// consulting the index again.
class BAMHandle::FetchState {
public:
    explicit FetchState(BAMHandle* handle);
    virtual ~FetchState();
    FetchState(const FetchState&) = delete;
    FetchState& operator=(const FetchState&) = delete;

    // Positions on a window and makes its first record current (cur, or null).
    // tid < 0 selects the records without coordinate. Records that start
    // before minStart are skipped.
    virtual void fetch(int tid, uint32_t begin, uint32_t end, uint32_t minStart);
    // Moves the handle to a virtual offset, counting the seek.
    virtual void seek(uint64_t voffset);
    // Makes the next record of the window current (null at the end); cur must
    // not be held across the call.
    void next();
    // Parks cur in last for the next fetch.
    void clear();

    BAMHandle* handle;
    bam1_t* cur = nullptr;
    bam1_t* last = nullptr;
    int32_t tid = 0;
    uint32_t begin = UINT32_MAX;
    uint32_t end = UINT32_MAX;
    uint32_t minStart = UINT32_MAX;
    int32_t chunkIndex = -1;
    int32_t linear = 0;
    std::vector<IndexChunk> chunks;

private:
    // -1 before the window, 0 in it, 1 beyond it.
    int compareWindow(const bam1_t* b) const;
    bool regionRead();
    bool readNoCoor();
    [[noreturn]] void throwReadError(const char* why) const;
};

}  // namespace talvoren
