#pragma once
// Memory handles: a caller's bytes (read-only), a growable heap buffer used as
// an in-memory output, and a mapped file (names "mmap://" followed by a path).

#include <vector>

#include "readdata/iohandle.h"

namespace talvoren {

// Reads a caller's bytes, which must outlive the handle.
class MemoryIOHandle : public IOHandle {
public:
    MemoryIOHandle(const void* data, size_t length);
    ~MemoryIOHandle() override;

    // A read-only MemoryIOHandle over the same bytes at position 0.
    IOHandle* dup() override;
    IOHandle* open(const char* path, const char* mode) override;
    int close() override { return 0; }
    int set_buffer_size(size_t) override { return 0; }
    ssize_t read(void* dst, size_t n) override;
    ssize_t read_until(void* dst, size_t n, char delim) override;
    ssize_t write(const void* src, size_t n) override;
    off_t seek(off_t pos, int whence) override;
    int flush() override { return 0; }
    off_t size() override { return off_t(length_); }
    // Changes the length; fails (-1, error unchanged) when the bytes belong to
    // the caller.
    virtual int resize(size_t n);

    const char* data() const { return data_; }
    size_t length() const { return length_; }

protected:
    MemoryIOHandle() = default;

    char* data_ = nullptr;
    size_t length_ = 0;
    size_t position_ = 0;
};

// A growable heap buffer in write mode; the owner reuses it by resize(0).
class MallocIOHandle : public MemoryIOHandle {
public:
    MallocIOHandle();
    // Grows (zero-filled) or shrinks the buffer; position = min(position, n).
    int resize(size_t n) override;

private:
    std::vector<char> bytes_;
};

// A shared mapping of a whole file. Read handles close the descriptor once
// mapped. Write handles create or truncate the file and grow the file and the
// mapping through resize as writes or seeks pass the end; a mapped file never
// shrinks. An empty file cannot be mapped for reading (EINVAL).
class MemmapIOHandle : public MemoryIOHandle {
public:
    MemmapIOHandle(const char* path, const char* mode);
    ~MemmapIOHandle() override;
    int resize(size_t n) override;

private:
    void unmap();

    int fd_ = -1;
    bool mapped_ = false;
};

}  // namespace talvoren
