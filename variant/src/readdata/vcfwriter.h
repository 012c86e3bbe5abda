#pragma once
// Writers of VCF and GVCF outputs in genome order, shard by shard.
//
// Every engine thread writes its shard into a temporary part through a clone of
// the algo's writer (a part of the output's own kind: BGZF for a ".gz" output)
// and hands the part's contig index to the shard's result. The collector hands
// the results to the main writer in shard order; it appends each part with one
// block copy (compressed blocks move without recompression) and re-bases the
// part's index entries into the output's index, which close() saves beside the
// output. The writers also append whole indexed files (partial outputs of
// sharded runs) with merge(path).
//
// VCFWriter: plain appending. GVCFWriter: joins GVCF reference blocks across
// shard edges (and serves plain VCF output too). VCFSplitWriter: a sites file
// plus one file per sample group.
//
// Threads: a writer is used by one thread at a time (the main writer by set-up,
// the collector and the end of the run; each clone by its engine's thread).
// Clones share the main writer's index only to make fresh contig indexes.
//
// Failures throw RuntimeError with texts that begin with the algo's name.
// close() must run before a writer is destroyed: it finishes the output and
// saves the index; the destructor only frees.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/genome_index.h"
#include "readdata/gq_block.h"

namespace talvoren {

class IOHandle;
class VCFHeader;
class thread_coop;

class VCFWriter {
public:
    // The VCF part of a shard result.
    class Result {
    public:
        virtual ~Result();
        // The shard's records inside its part: name, range, count, entries. Owned.
        GenomeIndex::ContigIndex* ci = nullptr;
    };

    // Index entries of a BGZF output compressed on the task pool: a record's
    // end is known only as (block number << 16 | offset in block) until its
    // block has been written; the entry is queued and resolved then.
    class AsyncIndexCache {
    public:
        struct Entry {
            uint32_t start;  // 0-based first reference position of the record
            uint32_t end;    // exclusive end
            off_t voffset;   // provisional virtual offset just after the record
        };

        // Sees the owning writer's current stream and contig index through these.
        AsyncIndexCache(IOHandle* const* outRef, GenomeIndex::ContigIndex* const* contigRef)
            : outRef_(outRef), contigRef_(contigRef) {}

        // Asks the open stream for asynchronous compression on `pool`; the
        // stream's answer (> 0 accepted). Without an open stream, nothing.
        int start(thread_coop* pool);
        // Registers a record just written: at once (synchronous), or queued.
        void add(uint32_t start, uint32_t end);
        // Resolves every queued entry (waits for the blocks in flight).
        void flush();
        // The stream is gone: synchronous again.
        void stop() { pool_ = nullptr; }
        // Stream callback: the block that ends at provisional offset `a` ends at
        // real offset `b`.
        static void onBlock(void* cache, off_t a, off_t b);

    private:
        void rethrow();

        IOHandle* const* outRef_;
        GenomeIndex::ContigIndex* const* contigRef_;
        std::deque<Entry> q_;
        thread_coop* pool_ = nullptr;
        // An index failure met inside a stream callback, raised on the writer's
        // next call instead of unwinding through the stream.
        std::exception_ptr error_;
    };

    // Appends formatted text to the writer's output and, when the scope ends,
    // registers the line just written as a record covering [start, end).
    class RecordScope {
    public:
        RecordScope(VCFWriter* writer, uint32_t start, uint32_t end);
        ~RecordScope() noexcept(false);
        RecordScope(const RecordScope&) = delete;
        RecordScope& operator=(const RecordScope&) = delete;
        int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    private:
        VCFWriter* writer_;
        uint32_t start_, end_;
        int uncaught_;
    };

    // `name`: the owning algo's name, the first word of every message.
    // `param`: index parameters (preset "vcf" for VCF outputs; `partial` for
    // the partial output of a sharded run, which keeps empty contig indexes).
    VCFWriter(const std::string& name, const GenomeIndex::Param& param);
    VCFWriter(const VCFWriter&) = delete;
    VCFWriter& operator=(const VCFWriter&) = delete;

    // Appends the bytes [ci start, ci end) of src and ci's entries.
    virtual void copy(IOHandle* src, GenomeIndex::ContigIndex* ci);
    // Appends one shard result whose text is read from src (shard order); a
    // null result, or one without contig index, only ends the current contig.
    virtual void merge(Result* r, IOHandle* src);
    virtual ~VCFWriter();
    // A writer for an engine thread: same name and parameters, sharing the
    // index; it opens its parts through this writer's output.
    virtual VCFWriter* clone();
    // Opens the output ("-": standard output, plain, with an index that is
    // never saved) or, on a clone, a part.
    virtual void open(const char* path);
    // Ends the output, closes it and (not on a clone) saves the index.
    virtual void close();
    // Begins the index of `contig` at the current output offset.
    virtual void startContig(const char* contig);
    // Finishes the current contig's index and hands it to r.
    virtual void endContig(Result* r);
    // Appends a whole indexed file; files must come in genome order.
    virtual void merge(const char* path);
    virtual void writeHeader(const VCFHeader& h);
    // Asks for asynchronous compression on `pool` (after open); > 0 accepted.
    virtual int setAsync(thread_coop* pool);

    // Opens the part at `path` through the output's kind and merges r.
    void mergeTempFile(Result* r, const char* path);

    // The open output, for callers that print whole records themselves; each
    // record line is followed by registerRecord.
    IOHandle* output() const { return out_; }
    // Registers the line just written as a record covering [start, end).
    void registerRecord(uint32_t start, uint32_t end) { asyncCache_.add(start, end); }
    // The output's index (shared by clones); the creator may set its contigs.
    GenomeIndex* index() const { return index_; }
    const std::string& path() const { return path_; }

protected:
    friend class VCFSplitWriter;

    // The output's current offset (waits for blocks in flight).
    off_t tell();
    // Flushes the cache, then registers the current contig index when it has
    // records (or the output is partial) or deletes it.
    void endCurrentContig();
    // Begins a new current contig index at the current offset.
    void beginContig(const std::string& contig);
    // Copies header lines of src into the output while it is empty and checks
    // that the headers of all merged files agree. `gvcf`: an "#FGQB" line also
    // ends the header. Returns the offset after the header.
    off_t mergeHeader(IOHandle* src, const char* path, bool copyLines, bool gvcf);
    // Replaces an empty output index by an empty copy of a merged file's one.
    void adoptIndexOf(const GenomeIndex& other);
    // The index of a file to merge, loaded as the output's kind; throws when
    // it cannot be loaded.
    std::unique_ptr<GenomeIndex> loadMergedIndex(const char* path);
    // Positions src (the file at `path` being merged) at pos; throws on failure.
    void seekMerged(IOHandle* src, off_t pos, const char* path);
    // Lends r one contig index of a merged file's index for the guard's
    // lifetime; gives it back to the index (and clears r.ci) on every way out.
    class BorrowedContig {
    public:
        BorrowedContig(GenomeIndex& other, Result& r, GenomeIndex::ContigIndex* ci)
            : other_(other), r_(r), ci_(ci) {
            r_.ci = ci;
        }
        ~BorrowedContig() {
            r_.ci = nullptr;
            other_.release(ci_);
        }
        BorrowedContig(const BorrowedContig&) = delete;
        BorrowedContig& operator=(const BorrowedContig&) = delete;

    private:
        GenomeIndex& other_;
        Result& r_;
        GenomeIndex::ContigIndex* ci_;
    };
    // The contig names of a merged file's index, in its own order.
    static std::vector<std::string> contigNames(const GenomeIndex& other);
    // Appends a merged file's stretch of `contig` (r.ci, read from src); throws
    // when the output already holds that contig (files out of order).
    void mergeContigOf(const char* path, const std::string& contig, Result* r, IOHandle* src);
    [[noreturn]] void throwWriteError();

    std::string name_;
    std::string path_;
    IOHandle* out_ = nullptr;     // owned
    IOHandle* parent_ = nullptr;  // clone: the main writer's output
    GenomeIndex* index_ = nullptr;  // owned unless a clone
    GenomeIndex::ContigIndex* curContig_ = nullptr;  // owned until registered
    GenomeIndex::Param param_;
    AsyncIndexCache asyncCache_;
    std::string headerDigest_;  // MD5 of the first merged file's header
    bool is_clone_ = false;
};

// Joins an earlier block b1 with a later block b2. Afterwards b1 holds what
// can no longer be joined (written by the caller when not empty) and b2 the
// block that continues.
void mergeGQBlock(GQBlock& b1, GQBlock& b2);

// Fills `block` from the FORMAT keys and the sample values of a written block
// record; start and end must be set, end > start.
void parseGQBlock(GQBlock& block, const char* keys, const char* values);

class GVCFWriter : public VCFWriter {
public:
    class Result : public VCFWriter::Result {
    public:
        ~Result() override;
        GQBlock head;  // the shard's first block, not written by the engine
        GQBlock tail;  // the block still open at the shard's end
    };

    GVCFWriter(const std::string& name, const GenomeIndex::Param& param);
    ~GVCFWriter() override;

    void merge(VCFWriter::Result* r, IOHandle* src) override;
    VCFWriter* clone() override;
    void merge(const char* path) override;

    // Writes `block` and resets it. mode 0: as a record (only when not empty
    // or inverted); otherwise as an "#FGQB" line, after which (mode < 0) the
    // contig's indexed range restarts.
    void emitBlock(GQBlock& block, int mode);

protected:
    // Writes a block: the pending head line of a partial output, else a record.
    void writeBlock(GQBlock& block);
    // Drops the records of the part that lie inside what was already written
    // and rebuilds the shard's head from them; positions src and trims r.ci.
    void overlapScan(Result* r, IOHandle* src);

    GQBlock pending_;  // the block held back between merges
    bool headLinePending_ = false;
    // Block records carry a sample column; the sites file of a split output
    // has none and must never receive one.
    bool sampleColumns_ = true;
};

class VCFSplitWriter : public GVCFWriter {
public:
    static constexpr int32_t kLastOfGroup = 0x40000000;  // bit on a group's last sample

    VCFSplitWriter(const std::string& name, const GenomeIndex::Param& param);
    ~VCFSplitWriter() override;

    // Opens the sites file at `path` and one file per group: key = the group's
    // output path, value = the group's sample indexes in the header.
    void open(const char* path, const std::map<std::string, std::vector<int>>& groups);
    using GVCFWriter::open;
    void copy(IOHandle* src, GenomeIndex::ContigIndex* ci) override;
    void close() override;
    void writeHeader(const VCFHeader& h) override;
    int setAsync(thread_coop* pool) override;

private:
    void deleteWriters();

    std::vector<std::string> groupPaths_;
    std::vector<int32_t> smgrps_;  // per sample: group number (-1 none), kLastOfGroup on the last
    std::vector<VCFWriter*> writers_;  // owned
    int32_t recid_ = 0;
};

}  // namespace talvoren
