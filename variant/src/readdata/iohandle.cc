/*
 * Provides the default behaviour shared by all IOHandle kinds and the factory that picks a kind by
 * name. The default copy moves bytes in 1024-byte chunks through read() and write(), size()
 * measures by seeking, and unsupported features answer 0 or -1. create() tries a fixed scheme
 * table in order and falls back to a local POSIX handle. A handle built in an error state becomes
 * a null result with errno set.
 */
#include "readdata/iohandle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "readdata/iohandle_file.h"
#include "readdata/iohandle_memory.h"
#include "readdata/s3file/http_file.h"

namespace talvoren {

IOHandle::~IOHandle() = default;

int IOHandle::set_buffer_size(size_t) { return 0; }

// The offset map is ignored here. Example: copying from 0 to 2500 reads 1024, 1024 and 452 bytes,
// writing each chunk before the next read.
int IOHandle::copy(IOHandle* src, off_t from, off_t to, OffsetMap*) {
    if (src->seek(from, SEEK_SET) < 0) return -2;
    char buf[1024];
    for (off_t pos = from; pos < to;) {
        size_t want = to - pos < (off_t)sizeof buf ? size_t(to - pos) : sizeof buf;
        ssize_t got = src->read(buf, want);
        if (got < 0) return -2;
        // A source that ends before `to` is truncated: never a shorter copy.
        if (got == 0) return -2;
        if (write(buf, got) < 0) return -3;
        pos += got;
    }
    return 0;
}

off_t IOHandle::size() {
    // The position is restored afterwards, so measuring does not move the handle. If the SEEK_END
    // seek fails, its -1 is the result.
    off_t p = seek(0, SEEK_CUR);
    off_t end = seek(0, SEEK_END);
    seek(p, SEEK_SET);
    return end;
}

long IOHandle::mtime() { return -1; }

int IOHandle::set_async(thread_coop*, WrittenFn, void*, BudgetFn) { return 0; }

off_t IOHandle::voffset() { return -1; }

int IOHandle::error() { return error_; }

const char* IOHandle::strerror() {
    // GNU strerror_r: thread-safe, returns a static text or fills the buffer.
    return strerror_r(error_, strerror_buf_, sizeof strerror_buf_);
}

namespace {

IOHandle* make_s3(const char* name, const char* mode) { return new S3File(name, mode); }
IOHandle* make_oss(const char* name, const char* mode) { return new OSSFile(name, mode); }
IOHandle* make_http(const char* name, const char* mode) { return new HTTPFile(name, mode); }

struct Scheme {
    const char* prefix;
    bool strip;  // hand the kind the name without the prefix
    IOHandle* (*make)(const char* name, const char* mode);
};

IOHandle* make_memmap(const char* name, const char* mode) { return new MemmapIOHandle(name, mode); }

// Compared case-sensitively, in this order.
const Scheme kSchemes[] = {
    {"s3://", false, make_s3},      {"oss://", false, make_oss},
    {"http://", false, make_http},  {"https://", false, make_http},
    {"mmap://", true, make_memmap},
};

}  // namespace

IOHandle* IOHandle::create(const char* name, const char* mode) {
    IOHandle* h = nullptr;
    bool matched = false;
    for (const Scheme& s : kSchemes) {
        size_t n = strlen(s.prefix);
        if (strncmp(name, s.prefix, n) == 0) {
            h = s.make(s.strip ? name + n : name, mode);
            matched = true;
            break;
        }
    }
    if (!matched) h = new POSIXIOHandle(name, mode);
    if (!h) return nullptr;
    // Constructors report failure through error(). The handle is deleted and its code is passed on
    // in errno.
    if (int e = h->error()) {
        delete h;
        errno = e;
        return nullptr;
    }
    return h;
}

off_t IOHandle::fileSize(const char* name) {
    std::unique_ptr<IOHandle> h(create(name, "q"));
    if (!h) return -1;
    return h->size();
}

int IOHandle::vprintf(const char* format, va_list args) {
    char local[1024];
    va_list again;
    va_copy(again, args);
    // The first vsnprintf uses up args, so the copy is kept for a second pass when the text needs
    // 1024 bytes or more. len does not count the NUL.
    int len = vsnprintf(local, sizeof local, format, args);
    if (len < 0) {
        va_end(again);
        return -1;
    }
    ssize_t r;
    if (len < (int)sizeof local) {
        r = write(local, len);
    } else {
        std::unique_ptr<char[]> big(new char[size_t(len) + 1]);
        vsnprintf(big.get(), size_t(len) + 1, format, again);
        r = write(big.get(), len);
    }
    va_end(again);
    return (int)r;
}

int IOHandle::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = vprintf(format, args);
    va_end(args);
    return r;
}

int IOHandle::getline(IOHandle* handle, char** line, size_t* capacity, int delim) {
    if (!handle || !line || !capacity) return -1;
    if (!*line) {
        *line = static_cast<char*>(malloc(4096));
        if (!*line) return -1;
        *capacity = 4096;
    }
    size_t len = 0;
    for (;;) {
        // One byte is held back for the NUL. Example: at capacity 4096, a 5000-byte line fills
        // 4095 bytes, the buffer doubles to 8192, and the next read gets the rest.
        ssize_t got = handle->read_until(*line + len, *capacity - len - 1, char(delim));
        if (got < 1) break;
        len += got;
        if ((*line)[len - 1] == char(delim)) break;
        // Room left means the input ended; only a full buffer needs more space.
        if (len + 1 < *capacity) continue;
        char* bigger = static_cast<char*>(realloc(*line, *capacity * 2));
        if (!bigger) {
            free(*line);
            *line = nullptr;
            return -1;
        }
        *line = bigger;
        *capacity *= 2;
    }
    (*line)[len] = '\0';
    return int(len);
}

int mode2level(const char* mode) {
    // Example: "w9" gives 9, "wu" gives 0 and "w" gives -1. atoi reads every consecutive digit
    // from the first one.
    if (strchr(mode, 'u')) return 0;
    for (const char* p = mode; *p; ++p) {
        if (*p >= '0' && *p <= '9') return atoi(p);
    }
    return -1;
}

// Only the last component counts, so "dir.gz/file" is false and "file.tar.gz" is true.
bool has_gz_suffix(const char* name) {
    const char* base = strrchr(name, '/');
    base = base ? base + 1 : name;
    const char* dot = strrchr(base, '.');
    return dot && strcmp(dot + 1, "gz") == 0;
}

}  // namespace talvoren
