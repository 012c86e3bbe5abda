#pragma once
// Internal to BGZFHandle: asynchronous block compression on the task pool.
//
// The owner hands each full block to a pool task that compresses it; blocks
// are written to the inner handle strictly in hand-over order, by whichever
// thread finds the next one ready. The owner alone touches `active`, `idle`
// and the handle's counters; pool threads touch only their own block, the
// ring and `oidx`.

#include <zlib.h>

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <vector>

#include "readdata/bgzfhandle.h"

namespace talvoren {

struct BGZFHandle::AsyncState {
    struct Block {
        std::future<void> future;
        std::unique_ptr<unsigned char[]> data;   // uncompressed, exchanged with the handle's buffer
        std::unique_ptr<unsigned char[]> cdata;  // the compressed block
        int length = 0;
        // 0: handed over; > 0: compressed size; -1: compression failed; -2: writing failed.
        std::atomic<int> status{0};
        long bidx = 0;  // number in output order
        z_stream stream{};
        bool stream_ready = false;

        ~Block();
    };

    AsyncState(thread_coop* pool, IOHandle* out, int size, long next_index, Stats* stats)
        : pool(pool), out(out), size(size), blocks(size_t(size)), ring(new std::atomic<Block*>[size_t(size)]),
          oidx(next_index), stats(stats) {
        for (int i = 0; i < size; ++i) ring[i].store(nullptr);
    }

    // Raw blocks written by copy() advance the number of the next block to write.
    void set_output_index(long next) { oidx.store(next); }
    // Sets up block i's buffers and stream on its first use; false when the
    // stream cannot be created.
    bool prepare(Block& b, int level);
    // Writes the next block in output order when it is ready; true when it did.
    bool write();
    // The body of each pool task.
    void compress(Block* b);
    // Waits until `b` is compressed and written, or failed, or stuck behind a
    // failed block (`failed`), helping the pool meanwhile.
    void wait(Block* b);
    // Whether `b` reached the output.
    bool written(const Block* b) const { return oidx.load() > b->bidx; }

    thread_coop* pool;
    IOHandle* out;
    int size;
    std::vector<std::unique_ptr<Block>> blocks;
    std::deque<Block*> active;  // handed over, not retired; oldest first
    std::deque<Block*> idle;
    std::unique_ptr<std::atomic<Block*>[]> ring;  // a compressed block waits in slot bidx % size
    std::atomic<long> oidx;                       // number of the next block to write
    std::atomic<bool> failed{false};              // some block failed: later ones are never written
    Stats* stats;
};

}  // namespace talvoren
