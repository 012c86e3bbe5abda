/*
 * Runs one writer thread that moves buffers between two queues. The producer takes a buffer from
 * free, fills it and puts it on filled. run writes each filled buffer in order, records the
 * outcome in the buffer and returns it to free, where getBuffer or close reports a failed write.
 * stop closes filled with a null so run ends after draining it, joins the thread, then closes
 * free.
 */
#include "readdata/async_write_helper.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/coop/thread_coop.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/iohandle.h"

namespace talvoren {

void AsyncWriteHelper::BufferQueue::put(Buffer* b) {
    std::unique_lock<std::mutex> lock(mutex);
    if (closed) return;
    if (!b) {
        closed = true;
        notEmpty.notify_all();
        return;
    }
    notFull.wait(lock, [&] { return items.size() < capacity || closed; });
    items.push_back(b);
    notEmpty.notify_one();
}

AsyncWriteHelper::Buffer* AsyncWriteHelper::BufferQueue::take() {
    std::unique_lock<std::mutex> lock(mutex);
    notEmpty.wait(lock, [&] { return !items.empty() || closed; });
    if (items.empty()) return nullptr;
    Buffer* b = items.front();
    items.pop_front();
    notFull.notify_one();
    return b;
}

AsyncWriteHelper::AsyncWriteHelper(IOHandle* out, const std::string& p)
    : output(out), path(p), pool(new thread_coop()) {
    for (int i = 0; i < kBuffers; ++i) {
        owned.emplace_back(new Buffer());
        free.put(owned.back().get());
    }
    pool->start_worker([this] { run(); });
}

AsyncWriteHelper::~AsyncWriteHelper() { stop(); }

void AsyncWriteHelper::run() {
    while (Buffer* b = filled.take()) {
        const ssize_t n = output->write(b->data.get(), size_t(b->length));
        // A negative result counts as nothing written; any short write keeps the output's error,
        // or EIO when the output reports none.
        b->written = n < 0 ? 0 : int(n);
        if (b->written != b->length) b->error = output->error() ? output->error() : EIO;
        free.put(b);
    }
}

AsyncWriteHelper::Buffer* AsyncWriteHelper::getBuffer() {
    Buffer* b = free.take();
    if (b && b->written != b->length)
        throw RuntimeError(TV_FORMAT_ERR("Failed to write to file %s, %s\n", path.c_str(), std::strerror(b->error)));
    return b;
}

void AsyncWriteHelper::stop() {
    if (stopped) return;
    stopped = true;
    filled.put(nullptr);
    std::this_thread::yield();
    pool->join();
    // Closing free after the join lets close drain it: take hands back every buffer and then null
    // instead of blocking.
    free.put(nullptr);
}

void AsyncWriteHelper::close() {
    stop();
    // Every buffer is back on the free queue; the first failed write is reported.
    int failed = 0;
    while (Buffer* b = free.take())
        if (!failed && b->written != b->length) failed = b->error;
    owned.clear();
    if (failed)
        throw RuntimeError(TV_FORMAT_ERR("Failed to write to file %s, %s\n", path.c_str(), std::strerror(failed)));
}

}  // namespace talvoren
