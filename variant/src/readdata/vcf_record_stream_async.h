#pragma once
// Runs a record stream (in practice the merge of a group of sorted pieces) on
// a reader thread of its own and hands its records to the consuming thread in
// buffers. Three buffers circulate between a queue of filled and a queue of
// empty ones; the consumer swaps records out of a buffer, so texts are never
// copied between the threads.
//
// An exception raised by the source on the reader thread ends the reading and
// is raised again by next() on the consumer once the records read before it
// are consumed. Destroying the stream early stops the reader.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "base/coop/thread_coop.h"
#include "readdata/vcf_piece_reader.h"

namespace talvoren {

class AsyncAggregateVcfRecordStream : public VcfRecordStream {
public:
    class RecordBuffer {
    public:
        RecordBuffer();
        virtual ~RecordBuffer();
        RecordBuffer(const RecordBuffer&) = delete;
        RecordBuffer& operator=(const RecordBuffer&) = delete;

        int32_t capacity = 5120;
        int32_t count = 0;              // slots filled by the reader
        int32_t next = 0;               // slot the consumer hands out next
        int64_t maxBytes = 20971520;    // the reader stops filling at this many bytes
        int64_t bytes = 0;              // sum of length + record size over the filled slots
        std::vector<VcfLineRecord> records;
    };

    // A queue of buffers. Pushing null closes it: pop then answers null once it
    // is empty, and later pushes are refused.
    class BufferQueue {
    public:
        bool push(RecordBuffer* buffer);
        RecordBuffer* pop();

    private:
        std::deque<RecordBuffer*> buffers;
        std::mutex mutex;
        std::condition_variable notFull;
        std::condition_variable notEmpty;
        int32_t bound = 2147483647;
        bool closed = false;
    };

    AsyncAggregateVcfRecordStream();
    ~AsyncAggregateVcfRecordStream() override;

    // Starts the reader on `source`, which must be set before.
    void start();
    // The reader's body.
    void produce();
    // 1 with a record, 0 at the end; rethrows a failure of the reader.
    int next(VcfLineRecord** record) override;

    thread_coop readerPool;
    RecordBuffer* current = nullptr;
    BufferQueue filled;
    BufferQueue empty;
    VcfRecordStream* source = nullptr;
    bool ownsSource = false;

private:
    std::atomic<bool> stopping{false};
    std::exception_ptr failure;  // written by the reader before it closes `filled`
};

}  // namespace talvoren
