#include "readdata/bgzfhandle_async.h"

#include <cerrno>
#include <mutex>
#include <utility>

#include "base/check.h"
#include "base/coop/thread_coop.h"

namespace talvoren {

BGZFHandle::AsyncState::Block::~Block() {
    if (stream_ready) deflateEnd(&stream);
}

bool BGZFHandle::AsyncState::prepare(Block& b, int level) {
    if (!b.data) b.data.reset(new unsigned char[kBlockSize]);
    if (!b.cdata) b.cdata.reset(new unsigned char[kBlockSize]);
    if (!b.stream_ready)
        b.stream_ready = deflateInit2(&b.stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return b.stream_ready;
}

bool BGZFHandle::AsyncState::write() {
    const long i = oidx.load();
    const int slot = int(i % size);
    Block* b = ring[slot].exchange(nullptr);
    if (!b) return false;
    if (b->bidx != i) {
        // A later block whose slot this is: seen with a stale oidx. Put it back;
        // the owner writes it when it retires it if no task does first.
        TV_ASSERT(b->bidx > i);
        TV_ASSERT(b->bidx % size == slot);
        ring[slot].store(b);
        return false;
    }
    const int n = b->status.load();
    ssize_t w = -1;
    try {
        w = out->write(b->cdata.get(), size_t(n));
    } catch (...) {
        w = -1;  // a throwing inner handle fails this block like a short write
    }
    if (w != n) {
        b->status.store(-2);  // not put back: oidx stops here
        failed.store(true);
        return false;
    }
    stats->counter[0]++;
    const long was = oidx.fetch_add(1);
    TV_ASSERT(was == b->bidx);  // oidx == bidx
    return true;
}

void BGZFHandle::AsyncState::compress(Block* b) {
    // Nothing may escape a task: an exception would leave the block neither
    // written nor failed, and its owner waiting for it.
    try {
        int n = deflate_block(&b->stream, b->cdata.get(), b->data.get(), b->length);
        if (n < 0) {
            b->status.store(-1);
            failed.store(true);
            return;
        }
        b->status.store(n);
        ring[b->bidx % size].store(b);
        while (write()) {
        }
    } catch (...) {
        if (b->status.load() == 0) b->status.store(-1);
        failed.store(true);
    }
}

void BGZFHandle::AsyncState::wait(Block* b) {
    if (b->status.load() == 0) stats->counter[1]++;
    pool->run(0);
    try {
        b->future.wait();
        b->future.get();
    } catch (...) {
        // The task never ran (broken promise): the block is lost.
        if (b->status.load() == 0) b->status.store(-1);
        failed.store(true);
    }
    b->future = std::future<void>();
    if (b->status.load() < 0 || written(b)) return;
    if (!write()) {
        while (!written(b) && b->status.load() >= 0 && !failed.load()) pool->run(0);
    }
    stats->counter[2]++;
}

// ---- BGZFHandle's asynchronous operations ----

int BGZFHandle::set_async(thread_coop* pool, WrittenFn written, void* user, BudgetFn budget) {
    if (!rw_mode_) return 0;
    if (async_) {
        int r = sync();
        destroy_async();
        if (r < 0) return -1;
    }
    if (!pool) return 1;
    int size;
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        size = int(pool->workers.size());
    }
    // Without workers nobody would run the tasks of a writer outside the pool.
    if (size < 1) return 0;
    if (budget) {
        long m = budget(user, 0) / kBlockSize;
        if (m >= size && m <= 1024L * size) size = int(m);
    }
    async_.reset(new AsyncState(pool, inner_.get(), size, block_index_, &stats_));
    for (auto& b : async_->blocks) {
        b.reset(new AsyncState::Block());
        async_->idle.push_back(b.get());
    }
    written_ = written;
    budget_ = budget;
    user_ = user;
    return 1;
}

void BGZFHandle::destroy_async() {
    if (async_) TV_ASSERT(async_->active.empty());
    async_.reset();
    written_ = nullptr;
    budget_ = nullptr;
    user_ = nullptr;
}

// Accounts for a retired block: false (with the error bits set) when it did
// not reach the output.
static bool block_failed(int status, bool reached) { return status < 0 || !reached; }

int BGZFHandle::async_flush() {
    AsyncState& st = *async_;
    AsyncState::Block* b;
    if (st.idle.empty()) {
        b = st.active.front();
        st.active.pop_front();
        st.wait(b);
        const int status = b->status.load();
        if (block_failed(status, st.written(b))) {
            if (status == -1)
                error_bits_ |= kZlibError;
            else
                set_io_error(inner_.get());
            block_async_++;
            st.idle.push_back(b);
            return -1;
        }
        if (written_) written_(user_, off_t(b->bidx) << 16 | b->length, block_address_ << 16 | b->length);
        block_address_ += status;
        block_async_++;
    } else {
        b = st.idle.front();
        st.idle.pop_front();
    }
    if (!st.prepare(*b, level_)) {
        st.idle.push_back(b);
        error_bits_ |= kZlibError;
        return -1;
    }
    std::swap(block_, b->data);
    b->length = block_offset_;
    b->status.store(0);
    b->bidx = block_index_;
    AsyncState* state = async_.get();
    try {
        b->future = st.pool->submit([state, b] { state->compress(b); });
    } catch (...) {
        std::swap(block_, b->data);
        st.idle.push_back(b);
        error_bits_ |= kIOError;
        error_ = ENOMEM;
        return -1;
    }
    st.active.push_back(b);
    block_index_++;
    block_offset_ = 0;
    return 0;
}

int BGZFHandle::sync() {
    error_bits_ &= ~kUsageError;
    bool err = error_bits_ != 0;
    if (!async_) return err ? -1 : 0;
    AsyncState& st = *async_;
    while (!st.active.empty()) {
        AsyncState::Block* b = st.active.front();
        st.active.pop_front();
        st.wait(b);
        const int status = b->status.load();
        if (err) {
            // After a failure later blocks are only drained.
        } else if (block_failed(status, st.written(b))) {
            if (status == -1)
                error_bits_ |= kZlibError;
            else
                set_io_error(inner_.get());
            err = true;
        } else {
            if (written_) written_(user_, off_t(b->bidx) << 16 | b->length, block_address_ << 16 | b->length);
            block_address_ += status;
        }
        block_async_++;
        st.idle.push_back(b);
    }
    TV_ASSERT(block_async_ == block_index_);
    if (err) return -1;
    if (written_) written_(user_, off_t(block_index_) << 16 | block_offset_, block_address_ << 16 | block_offset_);
    return 0;
}

}  // namespace talvoren
