#pragma once
// IOHandle: the one byte-stream abstraction. Every reader and writer opens its
// files and URLs through it and never touches descriptors or sockets directly.
//
// Error convention: operations never throw for I/O failures. They return -1
// (counts, positions, status) or null (handles) and keep an errno-style code,
// sticky until the handle dies, that error() and strerror() report.
//
// Positions are byte offsets, except on BGZFHandle, where they are BGZF
// virtual offsets (block address << 16 | offset in the block).
//
// Ownership: handles are created with new (by the factory or their owner) and
// deleted by the owner; deleting a layer (BGZF, gzip) deletes the handle beneath.

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <map>

namespace talvoren {

class thread_coop;

class IOHandle {
public:
    // Asynchronous BGZF compression callbacks (BGZFHandle::set_async):
    // `written` learns the real virtual offset of each provisional one,
    // `budget` answers the owner's memory budget in bytes for query 0.
    using WrittenFn = void (*)(void* user, off_t provisional, off_t real);
    using BudgetFn = long (*)(void* user, int query);
    using OffsetMap = std::map<off_t, off_t>;

    virtual ~IOHandle();

    // A new handle over the same data with its own position (0); null when the
    // kind or direction does not allow it.
    virtual IOHandle* dup() = 0;
    // A new handle of the same family for another name.
    virtual IOHandle* open(const char* path, const char* mode) = 0;
    // Flushes a write handle and releases the resource; 0, or -1 when finishing
    // failed. Callers that must report a failed final write check it.
    [[nodiscard]] virtual int close() = 0;
    virtual int set_buffer_size(size_t bytes);
    // Up to n bytes; fewer only at the end of the data; 0 at the end; -1 on failure.
    [[nodiscard]] virtual ssize_t read(void* dst, size_t n) = 0;
    // All n bytes, or -1.
    [[nodiscard]] virtual ssize_t write(const void* src, size_t n) = 0;
    // SEEK_SET, SEEK_CUR or SEEK_END; the new position or -1. seek(0, SEEK_CUR) tells.
    virtual off_t seek(off_t pos, int whence) = 0;
    // Like read, but stops right after the first `delim` (included); no NUL added.
    [[nodiscard]] virtual ssize_t read_until(void* dst, size_t n, char delim) = 0;
    [[nodiscard]] virtual int flush() = 0;
    // Appends the bytes of `src` between two of its positions to this handle:
    // 0, -1 (unsupported source, error = EINVAL), -2 (reading src failed or it
    // ended before `to`), -3 (writing failed). `offsets` (source position ->
    // destination position) is filled only by the BGZF block copy.
    virtual int copy(IOHandle* src, off_t from, off_t to, OffsetMap* offsets);
    // Total size in bytes, -1 when unknown.
    virtual off_t size();
    // Modification time in seconds since the epoch, -1 when unknown.
    virtual long mtime();
    // Asynchronous block compression; only BGZFHandle supports it (returns 0 here).
    virtual int set_async(thread_coop* pool, WrittenFn written, void* user, BudgetFn budget);
    // Provisional virtual offset of the write position (BGZF only; -1 here).
    virtual off_t voffset();
    // Nonzero when a failure occurred.
    virtual int error();
    // Text of the failure (valid until the handle's next strerror call).
    virtual const char* strerror();

    bool is_write() const { return rw_mode_; }

    // Picks the kind from the name's prefix: remote schemes, "mmap://" (mapped
    // file), else a local path. Null on failure, with errno holding the cause.
    static IOHandle* create(const char* name, const char* mode);
    // create(), then a BGZF layer at the default level when the name's last
    // path component ends in ".gz". The mode's level digits are not used.
    static IOHandle* createAutoBGZF(const char* name, const char* mode);
    // Size of any file or URL; -1 when it cannot be opened. Never blocks on a FIFO.
    static off_t fileSize(const char* name);
    // Reads one line (through `delim`) into a malloc'ed buffer that grows as
    // needed; the length, 0 at the end of the input, -1 on a null argument or
    // failed allocation. A read failure ends the line; error() keeps it.
    static int getline(IOHandle* handle, char** line, size_t* capacity, int delim);

    // Formatted write; the result of write (byte count or -1). Never truncates.
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

protected:
    IOHandle() = default;
    IOHandle(const IOHandle&) = delete;
    IOHandle& operator=(const IOHandle&) = delete;

    bool rw_mode_ = false;    // true: write handle; fixed at construction
    bool duplicate_ = false;  // shares its resource with the handle it was made from
    int error_ = 0;           // errno-style code of the most recent failure; sticky

private:
    char strerror_buf_[128];
};

// Compression level named by a mode string: 'u' anywhere gives 0 (stored),
// else the first run of decimal digits, else -1 (the library default).
int mode2level(const char* mode);

// Whether the last path component of `name` ends in exactly ".gz".
bool has_gz_suffix(const char* name);

}  // namespace talvoren
