/*
 * Runs a VcfRecordStream on a reader thread and hands its records to the calling thread in
 * batches. Three RecordBuffers circulate between two bounded queues: the reader takes one from
 * `empty`, fills it from `source` and pushes it to `filled`, and next() swaps records out of it
 * and then returns it to `empty`. A null push closes a queue. A failure in the reader is stored
 * and rethrown by next() after the records read before it.
 */
#include "readdata/vcf_record_stream_async.h"

#include <cstdlib>
#include <thread>
#include <utility>

namespace talvoren {

AsyncAggregateVcfRecordStream::RecordBuffer::RecordBuffer() : records(capacity) {}

AsyncAggregateVcfRecordStream::RecordBuffer::~RecordBuffer() {
    // Each slot keeps the text of the record last swapped into it, which is freed here or by the
    // slot's next fill.
    for (VcfLineRecord& r : records) free(r.text);
}

bool AsyncAggregateVcfRecordStream::BufferQueue::push(RecordBuffer* buffer) {
    std::unique_lock<std::mutex> lock(mutex);
    if (closed) return false;
    if (!buffer) {
        closed = true;
        notEmpty.notify_all();
        return true;
    }
    // Blocks while the queue already holds `bound` buffers.
    notFull.wait(lock, [this] { return (int64_t)buffers.size() < bound; });
    buffers.push_back(buffer);
    notEmpty.notify_one();
    return true;
}

AsyncAggregateVcfRecordStream::RecordBuffer* AsyncAggregateVcfRecordStream::BufferQueue::pop() {
    std::unique_lock<std::mutex> lock(mutex);
    while (buffers.empty()) {
        // Buffers left in a closed queue are still handed out before null is.
        if (closed) return nullptr;
        notEmpty.wait(lock);
    }
    RecordBuffer* b = buffers.front();
    buffers.pop_front();
    notFull.notify_one();
    return b;
}

AsyncAggregateVcfRecordStream::AsyncAggregateVcfRecordStream() = default;

void AsyncAggregateVcfRecordStream::start() {
    current = nullptr;
    for (int i = 0; i < 3; ++i) empty.push(new RecordBuffer());
    readerPool.start_worker([this] { produce(); });
}

void AsyncAggregateVcfRecordStream::produce() {
    try {
        for (;;) {
            RecordBuffer* b = empty.pop();
            if (!b) break;
            b->count = 0;
            b->bytes = 0;
            bool last = false;
            try {
                while (b->bytes < b->maxBytes && b->count < b->capacity) {
                    VcfLineRecord* slot = &b->records[b->count];
                    // Filling an existing slot frees the text it held, as VcfRecordStream::next
                    // does for a non-null record.
                    if (stopping.load(std::memory_order_relaxed) || source->next(&slot) <= 0) {
                        last = true;
                        break;
                    }
                    // The count includes the text and the record itself, so a buffer of many short
                    // lines still stops at maxBytes.
                    b->bytes += slot->length + (int64_t)sizeof(VcfLineRecord);
                    ++b->count;
                }
            } catch (...) {
                // Carried to the consumer after the records read before it;
                // escaping, it would end the process.
                failure = std::current_exception();
                last = true;
            }
            // A buffer is passed on even when it holds no records.
            filled.push(b);
            if (last) break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    filled.push(nullptr);
}

int AsyncAggregateVcfRecordStream::next(VcfLineRecord** record) {
    while (!current || current->next >= current->count) {
        // Back to the reader for refilling; once `empty` is closed nobody refills.
        if (current && !empty.push(current)) delete current;
        // The mutex of `filled` orders the reader's write of failure before the read below.
        current = filled.pop();
        if (!current) {
            // `filled` is closed only after `failure` was set.
            if (failure) {
                std::exception_ptr f = failure;
                failure = nullptr;
                std::rethrow_exception(f);
            }
            return 0;
        }
        current->next = 0;
    }
    if (!*record) *record = new VcfLineRecord();
    // Swapping gives the caller the slot's record and leaves the caller's old record in the slot,
    // where the reader reuses it.
    std::swap(**record, current->records[current->next]);
    ++current->next;
    return 1;
}

AsyncAggregateVcfRecordStream::~AsyncAggregateVcfRecordStream() {
    // Stop a reader that may be filling or waiting for an empty buffer, so a
    // consumer that stopped early never waits for the whole source.
    stopping = true;
    // Closing `empty` wakes a reader blocked in pop so that it gets null and leaves produce.
    empty.push(nullptr);
    readerPool.join();
    while (RecordBuffer* b = filled.pop()) delete b;
    while (RecordBuffer* b = empty.pop()) delete b;
    delete current;
    if (ownsSource) delete source;
}

}  // namespace talvoren
