#pragma once
// AsyncWriteHelper: a background thread that writes filled buffers to an
// output in the order they were handed over, so that reading the next input
// overlaps writing the previous one. 16 buffers of 256 KiB circulate between
// the producer and the writer thread; the producer waits only for a free one.
//
// A failed write is reported (RuntimeError "Failed to write to file %s, %s\n")
// the next time its buffer is taken for reuse, or at close.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace talvoren {

class IOHandle;
class thread_coop;

class AsyncWriteHelper {
public:
    static constexpr int kBufferSize = 262144;
    static constexpr int kBuffers = 16;

    struct Buffer {
        std::unique_ptr<char[]> data{new char[kBufferSize]};
        int capacity = kBufferSize;
        int length = 0;   // bytes to write
        int written = 0;  // bytes the last write put out
        int error = 0;    // errno-style code of a failed write
    };

    // First-in first-out with blocking take; a null put closes it.
    class BufferQueue {
    public:
        void put(Buffer* b);
        // The oldest buffer; null once the queue is closed and empty.
        Buffer* take();

    private:
        std::mutex mutex;
        std::condition_variable notFull, notEmpty;
        std::deque<Buffer*> items;
        bool closed = false;
        unsigned capacity = 2147483647u;
    };

    // output is not owned; path names it in messages.
    AsyncWriteHelper(IOHandle* output, const std::string& path);
    // Stops the thread when close() was not called (errors are dropped).
    ~AsyncWriteHelper();
    AsyncWriteHelper(const AsyncWriteHelper&) = delete;
    AsyncWriteHelper& operator=(const AsyncWriteHelper&) = delete;

    // A free buffer (waits for one); throws when its last write failed.
    Buffer* getBuffer();
    // Hands a filled buffer (length set) to the writer thread.
    void put(Buffer* b) { filled.put(b); }
    // Writes everything handed over, stops the thread, frees the buffers;
    // throws on the first failed write. Once.
    void close();

private:
    void run();
    void stop();

    IOHandle* output;
    std::string path;
    BufferQueue free;
    BufferQueue filled;
    std::unique_ptr<thread_coop> pool;
    std::deque<std::unique_ptr<Buffer>> owned;
    bool stopped = false;
};

}  // namespace talvoren
