#pragma once
// Read streams: pull sources of bam1_t records in a fixed order, each record
// labelled with the index of the input it came from.
//
// BamStream reads one open alignment handle front to back;
// AggregateReadStream<L> merges several streams with a priority queue ordered
// by the comparator L; AsyncReadStream reads another stream ahead on the task
// pool, in batches held by two recycled buffers; HierarchicalReadStream<L>
// builds over many inputs a tree of those, one first-level merge per pool
// thread (or per the rs_grp switch: "G" groups, "G/F" with a second level of F
// merges).
//
// Records move without copying their variable data: every hand-over swaps the
// whole bam1_t structure between the producer's slot and the consumer's
// record, so each side keeps a data block for its next record. A consumer must
// not keep pointers into a record across reads.
//
// One thread consumes a tree. Read-ahead fetches run as pool tasks; a consumer
// that needs a fetch nobody has started yet runs it itself, so a tree never
// waits on a task that no thread may take, whatever the pool's size or the
// nesting level of the waiting thread. A consumer that stops before the end
// closes the tree (close) before destroying it.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "readdata/bam_record.h"

namespace talvoren {

class BAMHandle;
class ReadFileHeader;
class thread_coop;

class ReadStream {
public:
    class FetchState;
    using iterator = FetchState*;

    virtual ~ReadStream();
    // Stops reading; asynchronous streams stop reading ahead. Passed down.
    virtual void close() = 0;
    virtual int readHeader() = 0;
    // The input's header, or null where the stream has no single one.
    virtual const bam_header_t* getHeader() = 0;
    // 1 and the next record in rec (allocated when null), 0 at the end (and
    // ever after). rec's data block may be exchanged for another.
    virtual int read(bam1_t*& rec);
    // The same, with the index of the record's input.
    virtual int read(bam1_t*& rec, int& input) = 0;
};

// One sub-stream's current record during a merge. Construction reads the
// first record; a stream without records leaves the state cleared.
class ReadStream::FetchState {
public:
    explicit FetchState(ReadStream* s);
    virtual ~FetchState();
    FetchState(const FetchState&) = delete;
    FetchState& operator=(const FetchState&) = delete;

    // Frees the record; the state is exhausted for good.
    virtual void clear();
    // Reads the next record into rec; false at the end (or when exhausted).
    virtual bool fetch();
    // fetch, clearing the state at the end.
    virtual void next();

    ReadStream* stream;
    bam1_t* rec = nullptr;
    int32_t input = -2;
};

// Record comparators: true when a must come out after b.
struct BamLess {
    virtual ~BamLess();
    virtual bool operator()(bam1_t* const& a, bam1_t* const& b) const = 0;
};

// Coordinate order of whole records: contig (records without one last),
// position, strand, name, flag and the other core fields, then CIGAR, bases,
// qualities and the aux block.
struct BamCoordLess final : BamLess {
    bool operator()(bam1_t* const& a, bam1_t* const& b) const override;
};

// Read-name order; for equal names second-of-pair, then first-of-pair, then
// unpaired records come out first.
struct BamQnameLess final : BamLess {
    bool operator()(bam1_t* const& a, bam1_t* const& b) const override;
};

// Order by the value of one aux tag (process-wide, set with setTag before any
// stream is built): records without the tag first, then by value; records
// with equal values, and records that both lack the tag, by ascending read
// name, first-of-pair before the rest for equal names. String values compare
// as text, other types by value.
struct BamTagLess final : BamLess {
    bool operator()(bam1_t* const& a, bam1_t* const& b) const override;
    static void setTag(const char tag[2]);
    static const char* tag();
};

// strcmp order of the names; for equal names true when a is first-of-pair.
bool readNameLess(const bam1_t* a, const bam1_t* b);

// Merge-queue order: states without a record sink below all others.
template <class L>
struct read_stream_iterator_cmp {
    bool operator()(ReadStream::iterator x, ReadStream::iterator y) const {
        if (!x->rec) return y->rec != nullptr;
        return y->rec && L()(x->rec, y->rec);
    }
};

class BamStream : public ReadStream {
public:
    // handle: open, header read; not owned.
    BamStream(BAMHandle* handle, int input) : handle(handle), input(input) {}
    using ReadStream::read;
    void close() override {}
    int readHeader() override;
    const bam_header_t* getHeader() override;
    // Throws RuntimeError on a read error; strips the record's PG tag.
    int read(bam1_t*& rec, int& input) override;

    BAMHandle* handle;
    int32_t input;
};

template <class L>
class AggregateReadStream : public ReadStream {
public:
    using Queue = std::priority_queue<iterator, std::deque<iterator>, read_stream_iterator_cmp<L>>;

    // borrowed 0: the sub-streams are deleted with the aggregate.
    AggregateReadStream(ReadFileHeader* header, const std::vector<ReadStream*>& streams, int borrowed);
    ~AggregateReadStream() override;
    using ReadStream::read;
    void close() override;
    int readHeader() override { return 0; }
    const bam_header_t* getHeader() override { return nullptr; }
    int read(bam1_t*& rec, int& input) override;
    // Input of the record that comes next; -2 at the end.
    virtual int nextInput();

    ReadFileHeader* header;
    std::vector<ReadStream*> streams;
    std::vector<FetchState*> states;
    int32_t borrowed;
    // Sub-streams whose header numbers contigs differently from `header`:
    // non-zero makes every record's contig numbers pass through remapTids.
    int32_t remapCount = 0;
    std::vector<iterator> iters;
    std::shared_ptr<Queue> queue;
};

class AsyncReadStream : public ReadStream {
public:
    static constexpr int kBufferRecords = 5120;
    static constexpr int64_t kBufferBytes = 20 << 20;

    struct BamBuffer {
        explicit BamBuffer(int capacity);
        ~BamBuffer();
        BamBuffer(const BamBuffer&) = delete;
        BamBuffer& operator=(const BamBuffer&) = delete;

        int32_t capacity;
        int32_t count = 0;
        int32_t pos = 0;
        int64_t budget = kBufferBytes;
        int64_t bytes = 0;  // data_len + 32 per record
        std::vector<bam1_t> records;  // owns the data blocks
        std::vector<int32_t> inputs;
    };

    // Reads ahead from inner (not owned) on pool; fetches run on the reading
    // thread without a pool or when the pool has no workers. Starts the first
    // fetch at once. capacity: records per buffer.
    AsyncReadStream(ReadStream* inner, thread_coop* pool, int capacity = kBufferRecords);
    ~AsyncReadStream() override;
    using ReadStream::read;
    void close() override;
    int readHeader() override;
    const bam_header_t* getHeader() override;
    int read(bam1_t*& rec, int& input) override;

private:
    struct Fetch;

    void startFetch();
    // Waits for the last fetch (running it here when no thread has taken it
    // yet) and rethrows what it failed with.
    void waitPending();
    // Drops a fetch that has not started; waits for one that has.
    void cancelPending(bool rethrow);
    void fetch();
    void runFetch(Fetch* f);

    thread_coop* pool;
    BamBuffer* current = nullptr;
    std::mutex mutex;  // guards data, free, eof, closing
    std::deque<BamBuffer*> data;
    std::deque<BamBuffer*> free;
    bool eof = false;
    bool closing = false;
    std::shared_ptr<Fetch> pending;
    ReadStream* inner;
};

// How a hierarchy groups its inputs.
struct ReadStreamShape {
    int groups = 1;  // first-level merges
    int fan = 2;     // second-level merges when fan >= 2 and below the first level's count
    int bufferRecords = AsyncReadStream::kBufferRecords;
};

// groups = the pool's worker count (at least 1), fan 2; rsGrp (the rs_grp
// text, or null) "G" sets G groups (at least 1), "G/F" also a fan of F.
ReadStreamShape readStreamShape(const char* rsGrp, int workers);

template <class L>
class HierarchicalReadStream : public ReadStream {
public:
    // The input index of every record is its handle's place in inputs, which
    // must match header's inputs wherever contig numbering differs. Neither
    // the handles nor the header are owned; they outlive the stream.
    HierarchicalReadStream(ReadFileHeader* header, std::vector<BAMHandle*>& inputs, thread_coop* pool);
    HierarchicalReadStream(ReadFileHeader* header, std::vector<BAMHandle*>& inputs, thread_coop* pool,
                           const ReadStreamShape& shape);
    // Closes the tree first, so stopping early is safe.
    ~HierarchicalReadStream() override;
    using ReadStream::read;
    void close() override { root->close(); }
    int readHeader() override { return root->readHeader(); }
    const bam_header_t* getHeader() override { return root->getHeader(); }
    int read(bam1_t*& rec, int& input) override { return root->read(rec, input); }

    AggregateReadStream<L>* root = nullptr;
    std::vector<AggregateReadStream<L>*> groupAggregates;
    std::vector<AggregateReadStream<L>*> fanAggregates;
    std::vector<ReadStream*> top;
    std::vector<ReadStream*> lower;
};

extern template class AggregateReadStream<BamCoordLess>;
extern template class AggregateReadStream<BamQnameLess>;
extern template class AggregateReadStream<BamTagLess>;
extern template class HierarchicalReadStream<BamCoordLess>;
extern template class HierarchicalReadStream<BamQnameLess>;
extern template class HierarchicalReadStream<BamTagLess>;

}  // namespace talvoren
