#pragma once
// Reading sorted pieces of VCF-like text and merging them into one sorted
// record stream.
//
// A piece is a whole file or a byte range [begin, end) of one (positions as
// the file's IOHandle reports them; BGZF virtual offsets for ".gz" names),
// sorted in the line order of vcf_line_record.h. VcfHandle opens the file;
// pieces of one file are read through VcfHandle::dup copies, each with its own
// position, so different threads may read different pieces of one file.
// VcfHandle::FetchState reads one piece in batches into a reusable line store;
// AggregateVcfRecordStream merges many fetch states with a heap.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "readdata/contig.h"
#include "readdata/vcf_line_record.h"

namespace talvoren {

class IOHandle;

class VcfHandle {
public:
    class FetchState;
    class iterator;

    // Opens `path` (BGZF when its name ends in ".gz") as a whole-file piece;
    // throws RuntimeError when it cannot be opened. `contigs` must outlive it.
    VcfHandle(const std::string& name, const std::vector<Contig>* contigs, const std::string& path);
    virtual ~VcfHandle();
    VcfHandle(const VcfHandle&) = delete;
    VcfHandle& operator=(const VcfHandle&) = delete;

    // A whole-file handle on the same open file with its own position; this
    // handle must outlive it.
    VcfHandle* dup() const;
    // Makes this handle the piece [begin, end) (end below 1: to the end of the
    // file) and moves to begin.
    void setRange(int64_t begin, int64_t end);
    // Whether the position has reached the piece's end (never for an open end).
    bool atEnd();

    std::string name;                      // first argument of messages
    const std::vector<Contig>* contigs;    // not owned
    std::map<std::string, int32_t> contigIndex;
    IOHandle* io = nullptr;                // owned
    std::string path;
    int64_t begin = 0;
    int64_t end = -1;
    // Lines of contigs outside the list, skipped while reading through this
    // handle; whoever drives the reading reports them.
    int64_t skippedLines = 0;

private:
    VcfHandle() = default;
};

// Reads one piece in batches of as many lines as fit `vcf_max_len()` bytes.
// A record's text stays valid until the state moves past its batch.
class VcfHandle::FetchState {
public:
    explicit FetchState(VcfHandle* handle) : handle(handle) {}
    ~FetchState();
    FetchState(const FetchState&) = delete;
    FetchState& operator=(const FetchState&) = delete;

    // Hands out the following record in `current`; false once exhausted.
    bool next();
    // Reads the next batch and hands out its first record; false when the
    // piece has no more records. Throws RuntimeError on corrupt lines and
    // read errors.
    bool fill();
    // Stores a line of L bytes (its NUL included) in the line store; false
    // when its contig is unknown (the line is dropped).
    bool parseLine(const char* line, int L, VcfLineRecord& out);
    // Frees the buffers and the batch; the state is then exhausted.
    void release();
    // next(), and release() once it has nothing more.
    void advance();

    VcfHandle* handle;                 // null once exhausted
    VcfLineRecord* current = nullptr;  // null once exhausted
    char* readBuffer = nullptr;
    char* pending = nullptr;           // a line read but not yet stored, in readBuffer
    int32_t pendingLength = 0;
    int32_t readBufferSize = 0;
    char* lineStore = nullptr;
    std::deque<VcfLineRecord> records;
    int32_t used = 0;
    int32_t nextIndex = 0;             // next record of `records` to hand out
};

// Element of a merge heap; ordered so that std::less puts the smallest
// current record on top.
class VcfHandle::iterator {
public:
    explicit iterator(std::shared_ptr<FetchState> state) : state(std::move(state)) {}
    bool operator<(const iterator& other) const {
        return vcfLineBefore(*other.state->current, *state->current);
    }
    std::shared_ptr<FetchState> state;
};

// A sorted stream of records whose texts the receiver owns.
class VcfRecordStream {
public:
    class FetchState;
    using iterator = FetchState*;

    virtual ~VcfRecordStream();
    // Stores the next record into *record (making one when *record is null,
    // freeing the text it held): 1, or 0 once the stream is exhausted.
    virtual int next(VcfLineRecord** record) = 0;
};

// A cursor on a VcfRecordStream; owns its record and the record's text.
class VcfRecordStream::FetchState {
public:
    // Fetches the first record; the state is exhausted when there is none.
    explicit FetchState(VcfRecordStream* stream);
    virtual ~FetchState();
    FetchState(const FetchState&) = delete;
    FetchState& operator=(const FetchState&) = delete;

    virtual void release();
    virtual bool fetch();
    virtual void next();

    VcfRecordStream* stream;  // not owned; null once exhausted
    VcfLineRecord* record = nullptr;
};

// The k-way merge of fetch states in the line order.
class AggregateVcfRecordStream : public VcfRecordStream {
public:
    using Queue = std::priority_queue<VcfHandle::iterator, std::vector<VcfHandle::iterator>,
                                      std::less<VcfHandle::iterator>>;

    AggregateVcfRecordStream() : queue(std::make_shared<Queue>()) {}
    ~AggregateVcfRecordStream() override;
    int next(VcfLineRecord** record) override;

    std::shared_ptr<Queue> queue;
};

// Frees a record made by a VcfRecordStream together with its text.
void freeVcfLineRecord(VcfLineRecord* record);

}  // namespace talvoren
