/*
 * Moves records from a ReadStream to a ReadWriter in numbered Data blocks. readChunk fills a block
 * up to kMaxRecords records or the byte budget, and writeChunk writes its records and returns it
 * to freeList under lock. run either does both in turn on the calling thread, or starts readerTask
 * on the pool, which pushes blocks into the ready min-heap by id, while writerLoop takes them
 * strictly in id order. readCount, writtenCount and both condition variables are guarded by lock
 * and bound the read-ahead to cap blocks.
 */
#include "readdata/block_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "base/coop/thread_coop.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "base/phase_timer.h"
#include "readdata/BamWriter.h"
#include "readdata/readstream.h"

namespace talvoren {

namespace {

[[noreturn]] void endProcess(const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::fflush(stderr);
    std::quick_exit(-1);
}

}  // namespace

BlockStream::DataWithId::~DataWithId() = default;

BlockStream::Data::Data()
    : records(static_cast<bam1_t*>(std::calloc(kMaxRecords, sizeof(bam1_t)))),
      tags(static_cast<int*>(std::calloc(kMaxRecords, sizeof(int)))) {
    // Either allocation may fail alone; free of a null pointer does nothing, so both are freed
    // before throwing.
    if (!records || !tags) {
        std::free(records);
        std::free(tags);
        throw std::bad_alloc();
    }
}

BlockStream::Data::~Data() { release(); }

void BlockStream::Data::release() {
    if (records)
        for (int i = 0; i < highest; ++i) std::free(records[i].data);
    std::free(records);
    std::free(tags);
    records = nullptr;
    tags = nullptr;
    highest = count = 0;
}

BlockStream::BlockStream(ReadStream* s, ReadWriter* w, int64_t b, int c, thread_coop* p)
    : source(s), writer(w), budget(b), cap(std::max(1, c)), pool(p) {}

BlockStream::~BlockStream() {
    releaseFree();
    while (!ready.empty()) {
        delete ready.top();
        ready.pop();
    }
}

BlockStream::Data* BlockStream::readChunk() {
    static PhaseTimer* timer = PhaseTimer::get("read_chunk");
    PhaseTimer::Scope scope(timer);
    Data* block = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!freeList.empty()) {
            block = freeList.back();
            freeList.pop_back();
        }
    }
    // A recycled block keeps its records' data blocks, so the source can reuse them.
    if (!block) block = new Data();
    int n = 0;
    int64_t size = 0;
    for (;;) {
        bam1_t* slot = &block->records[n];
        int tag = 0;
        const int got = source->read(slot, tag);
        // A slot may have gained a data block even when nothing came.
        if (slot->data) block->highest = std::max(block->highest, n + 1);
        if (!got) break;
        block->tags[n] = tag;
        // With a budget of 1000 and records of 200 data bytes (256 charged each), the fourth
        // record brings size to 1024 and ends the block.
        size += slot->data_len + kRecordOverhead;
        ++n;
        if (n == kMaxRecords || size >= budget) break;
    }
    if (n == 0) {
        // An empty block is freed, not recycled; null tells callers the input is done.
        delete block;
        return nullptr;
    }
    block->count = n;
    block->size = size;
    total += n;
    return block;
}

void BlockStream::processChunk(Data*) {}

void BlockStream::writeChunk(Data* block) {
    static PhaseTimer* timer = PhaseTimer::get("write_chunk");
    {
        PhaseTimer::Scope scope(timer);
        for (int i = 0; i < block->count; ++i) {
            // Records with a negative tag are skipped.
            if (block->tags[i] < 0) continue;
            if (writer->write(&block->records[i]) < 0)
                throw RuntimeError(
                    TV_FORMAT_ERR("Failed to write to %s: %s\n", writer->path.c_str(), writer->errmsg()));
        }
    }
    std::lock_guard<std::mutex> guard(lock);
    // The block is offered for reuse only after its records are written, since readChunk
    // overwrites them.
    freeList.push_back(block);
}

void BlockStream::finishWriter() {
    if (writer->doneBam() < 0)
        throw RuntimeError(TV_FORMAT_ERR("Failed to write to %s: %s\n", writer->path.c_str(), writer->errmsg()));
}

void BlockStream::releaseFree() {
    std::vector<Data*> blocks;
    {
        std::lock_guard<std::mutex> guard(lock);
        blocks.swap(freeList);
    }
    for (Data* b : blocks) delete b;
}

void BlockStream::run() {
    int workers = 0;
    if (pool) {
        std::lock_guard<std::mutex> guard(pool->mutex);
        workers = int(pool->workers.size());
    }
    // With fewer than two workers, errors from writing throw to the caller instead of ending the
    // process.
    if (workers < 2) {
        for (;;) {
            Data* block = readChunk();
            if (!block) break;
            block->id = ++readCount;
            processChunk(block);
            writeChunk(block);
        }
        releaseFree();
        finishWriter();
        return;
    }
    std::future<void> reader = pool->submit([this] { readerTask(); });
    try {
        writerLoop();
    } catch (const Exception& e) {
        endProcess(e);
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        readySignal.notify_all();
    }
    // The reader touches the stream's fields up to its last unlock.
    pool->run(0);
    reader.wait();
    releaseFree();
}

void BlockStream::readerTask() {
    try {
        for (;;) {
            Data* block = readChunk();
            if (!block) break;
            {
                std::unique_lock<std::mutex> guard(lock);
                block->id = ++readCount;
                // The id is taken before waiting: with cap 2 and writtenCount 3, block 5 passes (5
                // - 3 = 2) but block 6 waits.
                space.wait(guard, [&] { return readCount - writtenCount <= cap; });
            }
            processChunk(block);
            std::lock_guard<std::mutex> guard(lock);
            ready.push(block);
            readySignal.notify_all();
        }
        std::lock_guard<std::mutex> guard(lock);
        readerDone = true;
        readySignal.notify_all();
    } catch (const Exception& e) {
        endProcess(e);
    }
}

void BlockStream::writerLoop() {
    for (;;) {
        Data* block;
        {
            std::unique_lock<std::mutex> guard(lock);
            // Only once the reader is done and every numbered block is written; readCount and
            // writtenCount both start at -1, so the first id is 0.
            if (readerDone && writtenCount == readCount) break;
            // Blocks are published in order; the next one may still be on its way.
            if (ready.empty() || ready.top()->id != writtenCount + 1) {
                readySignal.wait(guard);
                continue;
            }
            block = ready.top();
            ready.pop();
            // Advancing writtenCount frees a read-ahead place, so the reader waiting on space is
            // woken.
            writtenCount = block->id;
            space.notify_all();
        }
        // Writing runs outside the lock so the reader keeps filling blocks meanwhile.
        writeChunk(block);
    }
    finishWriter();
}

}  // namespace talvoren
