#pragma once
// BlockStream: moves every record of a read stream to a writer in order,
// reading and writing in large blocks. With a pool of at least two workers a
// pool task reads blocks ahead while the calling thread writes them, at most
// `cap` blocks ahead; with fewer it reads and writes in turn on the calling
// thread. Blocks are recycled, so steady state allocates nothing.
//
// Failures: on the calling thread alone a failed write or finish throws
// RuntimeError "Failed to write to %s: %s\n"; while reading ahead, any
// Exception is printed and ends the process (status -1), as a failure in a
// worker must.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <queue>
#include <vector>

#include "readdata/bam_record.h"

namespace talvoren {

class ReadStream;
class ReadWriter;
class thread_coop;

class BlockStream {
public:
    static constexpr int kMaxRecords = 1048576;
    // Memory a record is charged with besides its variable data.
    static constexpr int kRecordOverhead = 56;

    // A numbered block of records.
    class DataWithId {
    public:
        virtual ~DataWithId();
        int id = -1;
    };

    class Data : public DataWithId {
    public:
        Data();
        ~Data() override;
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;
        // Frees the records' data blocks and the arrays.
        virtual void release();

        bam1_t* records;  // kMaxRecords, zeroed once; data blocks kept for reuse
        int* tags;        // the input index of each record
        int count = 0;
        int64_t size = 0;  // data lengths plus kRecordOverhead per record
        int highest = 0;   // records whose data blocks exist
    };

    // source and writer are not owned; the writer is open. cap: blocks read
    // but not yet written, at least 1.
    BlockStream(ReadStream* source, ReadWriter* writer, int64_t budget, int cap, thread_coop* pool);
    virtual ~BlockStream();
    BlockStream(const BlockStream&) = delete;
    BlockStream& operator=(const BlockStream&) = delete;

    // Reads everything, writes everything in order, then finishes the writer (doneBam).
    virtual void run();
    // A filled block, or null at the end of the input.
    virtual Data* readChunk();
    // Between reading and writing; passes the block unchanged.
    virtual void processChunk(Data* block);
    // Writes the block's records, then keeps the block for reuse.
    virtual void writeChunk(Data* block);

    int64_t totalRecords() const { return total; }

private:
    struct Later {
        bool operator()(const Data* a, const Data* b) const { return a->id > b->id; }
    };

    void readerTask();
    void writerLoop();
    void finishWriter();
    void releaseFree();

    ReadStream* source;
    ReadWriter* writer;
    int64_t budget;
    int cap;
    int readCount = -1;
    int writtenCount = -1;
    int64_t total = 0;
    std::priority_queue<Data*, std::vector<Data*>, Later> ready;
    std::vector<Data*> freeList;
    std::mutex lock;
    std::condition_variable space;
    std::condition_variable readySignal;
    bool readerDone = false;
    thread_coop* pool;
};

}  // namespace talvoren
