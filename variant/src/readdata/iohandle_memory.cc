/*
 * Implements streams over bytes in memory. MemoryIOHandle keeps a pointer, a length and a position
 * and does every read, write and seek on them, calling the virtual resize() when a write or seek
 * passes the end; its own resize refuses, so a caller's bytes never grow. MallocIOHandle grows a
 * vector it owns, and MemmapIOHandle extends the file with ftruncate and maps or remaps it. Mapped
 * read handles close their descriptor once mapped; write handles keep it open for growth.
 */
#include "readdata/iohandle_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "readdata/iohandle_file.h"

namespace talvoren {

// ---- MemoryIOHandle ----

MemoryIOHandle::MemoryIOHandle(const void* data, size_t length)
    // Read mode only: the bytes are never written through a plain handle.
    : data_(static_cast<char*>(const_cast<void*>(data))), length_(length) {}

MemoryIOHandle::~MemoryIOHandle() = default;

IOHandle* MemoryIOHandle::dup() {
    // The copy points at the same bytes without owning them, so it is valid only while the source
    // keeps data_ where it is.
    auto* h = new MemoryIOHandle(data_, length_);
    h->duplicate_ = true;
    return h;
}

IOHandle* MemoryIOHandle::open(const char* path, const char* mode) { return create(path, mode); }

ssize_t MemoryIOHandle::read(void* dst, size_t n) {
    if (rw_mode_) {
        error_ = EBADF;
        return -1;
    }
    // position_ never exceeds length_: seek and write pass length_ only after resize has raised
    // it, and a shrinking resize clamps position_, so the subtraction cannot wrap.
    size_t k = length_ - position_ < n ? length_ - position_ : n;
    if (k) memcpy(dst, data_ + position_, k);
    position_ += k;
    return ssize_t(k);
}

ssize_t MemoryIOHandle::read_until(void* dst, size_t n, char delim) {
    if (rw_mode_) {
        error_ = EBADF;
        return -1;
    }
    size_t k = length_ - position_ < n ? length_ - position_ : n;
    if (const void* p = memchr(data_ + position_, delim, k))
        k = size_t(static_cast<const char*>(p) - (data_ + position_)) + 1;
    if (k) memcpy(dst, data_ + position_, k);
    position_ += k;
    return ssize_t(k);
}

ssize_t MemoryIOHandle::write(const void* src, size_t n) {
    if (!rw_mode_) {
        error_ = EBADF;
        return -1;
    }
    if (position_ + n > length_ && resize(position_ + n) < 0) {
        // The base resize leaves error_ unset, so a write past the end of a caller's bytes reports
        // ENOMEM.
        if (!error_) error_ = ENOMEM;
        return -1;
    }
    if (n) memcpy(data_ + position_, src, n);
    position_ += n;
    return ssize_t(n);
}

off_t MemoryIOHandle::seek(off_t pos, int whence) {
    off_t target;
    switch (whence) {
    case SEEK_SET: target = pos; break;
    case SEEK_CUR:
        if (pos == 0) return off_t(position_);
        target = off_t(position_) + pos;
        break;
    case SEEK_END: target = off_t(length_) + pos; break;
    default: error_ = EINVAL; return -1;
    }
    // A seek past the end grows the data to target, zero-filled in both growing kinds, so the gap
    // reads back as zeros. Any failure, including a refused resize, is reported as EINVAL.
    if (target < 0 || (size_t(target) > length_ && resize(size_t(target)) < 0)) {
        error_ = EINVAL;
        return -1;
    }
    position_ = size_t(target);
    return target;
}

int MemoryIOHandle::resize(size_t) { return -1; }

// ---- MallocIOHandle ----

MallocIOHandle::MallocIOHandle() { rw_mode_ = true; }

int MallocIOHandle::resize(size_t n) {
    if (!rw_mode_) {
        error_ = EBADF;
        return -1;
    }
    try {
        bytes_.resize(n);
    } catch (const std::bad_alloc&) {
        error_ = ENOMEM;
        return -1;
    }
    // The vector may move its storage when it grows, so data_ is refreshed after every resize.
    data_ = bytes_.data();
    length_ = n;
    if (position_ > n) position_ = n;
    return 0;
}

// ---- MemmapIOHandle ----

MemmapIOHandle::MemmapIOHandle(const char* path, const char* mode) {
    // Only 'w' gives a writable mapping; 'q' and all other modes map read-only.
    rw_mode_ = mode[0] == 'w';
    // A writable shared mapping needs a descriptor opened for reading too.
    int flags = rw_mode_ ? O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC : mode_open_flags(mode);
    fd_ = ::open(path, flags, 0666);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        error_ = errno;
        ::close(fd_);
        fd_ = -1;
        return;
    }
    if (rw_mode_) return;  // truncated: mapped once writes give it a length
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        error_ = errno;
        ::close(fd_);
        fd_ = -1;
        return;
    }
    data_ = static_cast<char*>(p);
    length_ = size_t(st.st_size);
    mapped_ = true;
    ::close(fd_);  // the mapping stays valid
    fd_ = -1;
}

MemmapIOHandle::~MemmapIOHandle() {
    unmap();
    if (fd_ >= 0) ::close(fd_);
}

void MemmapIOHandle::unmap() {
    if (mapped_) munmap(data_, length_);
    mapped_ = false;
}

// Each growth extends the file first, then maps it fresh or moves the mapping with the Linux
// mremap. Any failure closes the descriptor, so the handle can never grow again.
int MemmapIOHandle::resize(size_t n) {
    if (!rw_mode_ || fd_ < 0) {
        error_ = EBADF;
        return -1;
    }
    if (n < length_) {
        error_ = EINVAL;
        return -1;
    }
    if (n == length_) return 0;
    void* p = MAP_FAILED;
    if (ftruncate(fd_, off_t(n)) == 0) {
        p = mapped_ ? mremap(data_, length_, n, MREMAP_MAYMOVE)
                    : mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    }
    if (p == MAP_FAILED) {
        error_ = errno;  // the old mapping, if any, stays valid
        ::close(fd_);
        fd_ = -1;
        return -1;
    }
    data_ = static_cast<char*>(p);
    length_ = n;
    mapped_ = true;
    if (position_ > n) position_ = n;
    return 0;
}

}  // namespace talvoren
