/*
 * Implements buffered byte streams. BufferIOHandle owns a fixed buffer and a cursor and runs the
 * copy loops of read, read_until and write, calling the subclass's fill() to refill in read mode
 * and flush() to drain in write mode. POSIXIOHandle supplies both over a descriptor, keeps offset_
 * in step with the bytes moved, and serves seeks inside the buffered window without a system call;
 * its duplicates read with pread and never move the shared file position. ArchiveIOHandle finds
 * one named member at construction and refills from it. Most failures record an errno value in
 * error_ and return -1.
 */
#include "readdata/iohandle_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>

namespace talvoren {

// Only mode[0] is looked at, so "wb" writes while "r+" and an empty mode read.
int mode_open_flags(const char* mode) {
    switch (mode[0]) {
    case 'w': return O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    case 'q': return O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    default: return O_RDONLY | O_CLOEXEC;
    }
}

// ---- BufferIOHandle ----

BufferIOHandle::BufferIOHandle(bool write, size_t buffer_size)
    : buffer_(new char[buffer_size]),
      buffer_size_(buffer_size),
      cursor_(buffer_.get()),
      available_(write ? buffer_size : 0) {
    rw_mode_ = write;
}

BufferIOHandle::~BufferIOHandle() = default;

// Pending write bytes are flushed first, and a failed flush returns -1 with the old buffer kept. A
// zero size keeps the old buffer but still resets it. In read mode unread buffered bytes are
// dropped and offset_ is kept, so the position moves to offset_.
int BufferIOHandle::set_buffer_size(size_t bytes) {
    if (rw_mode_ && flush() < 0) return -1;
    if (bytes > 0) {
        buffer_.reset(new char[bytes]);
        buffer_size_ = bytes;
    }
    cursor_ = buffer_.get();
    available_ = rw_mode_ ? buffer_size_ : 0;
    return 0;
}

// kUntil picks at compile time whether each copied piece is cut just after the first delim. A
// short count means end of data or a found delim; a failed fill returns -1, and bytes already
// copied to dst stay consumed.
template <bool kUntil>
ssize_t BufferIOHandle::read_body(void* dst, size_t n, char delim) {
    if (rw_mode_) {
        error_ = EBADF;
        return -1;
    }
    char* out = static_cast<char*>(dst);
    size_t done = 0;
    while (done < n) {
        if (available_ == 0) {
            if (fill() < 0) return -1;
            if (available_ == 0) break;  // end of the data
        }
        size_t k = n - done < available_ ? n - done : available_;
        bool found = false;
        if (kUntil) {
            if (const void* p = memchr(cursor_, delim, k)) {
                // Shorten the copy so it ends with the delimiter: with "ab\ncd" buffered and k =
                // 5, memchr finds offset 2 and k becomes 3, copying "ab\n".
                k = size_t(static_cast<const char*>(p) - cursor_) + 1;
                found = true;
            }
        }
        memcpy(out + done, cursor_, k);
        cursor_ += k;
        available_ -= k;
        done += k;
        if (found) break;
    }
    return ssize_t(done);
}

ssize_t BufferIOHandle::read(void* dst, size_t n) { return read_body<false>(dst, n, 0); }

ssize_t BufferIOHandle::read_until(void* dst, size_t n, char delim) {
    return read_body<true>(dst, n, delim);
}

// Copies in pieces no larger than the free space. Success always reports n, even when the last
// piece still waits in the buffer; a failed flush returns -1 after earlier pieces were already
// taken.
ssize_t BufferIOHandle::write(const void* src, size_t n) {
    if (!rw_mode_) {
        error_ = EBADF;
        return -1;
    }
    const char* in = static_cast<const char*>(src);
    size_t done = 0;
    while (done < n) {
        // A buffer that became exactly full is written by the next write or flush.
        if (available_ == 0 && flush() < 0) return -1;
        size_t k = n - done < available_ ? n - done : available_;
        memcpy(cursor_, in + done, k);
        cursor_ += k;
        available_ -= k;
        done += k;
    }
    return ssize_t(n);
}

// Example: in read mode, after a 16384-byte fill from 0 and 100 bytes read, offset_ 16384 minus
// available_ 16284 gives 100; in write mode, offset_ 0 with 100 bytes buffered also gives 100.
off_t BufferIOHandle::buffered_tell() const {
    return rw_mode_ ? offset_ + off_t(buffer_size_ - available_) : offset_ - off_t(available_);
}

// cursor_ + available_ is the end of the filled data, so the window [start, offset_) includes
// bytes already read. Example: a 16384-byte fill ending at offset_ 32768 gives start 16384; target
// 20000 puts cursor_ 3616 bytes in, with available_ 12768.
bool BufferIOHandle::buffered_seek(off_t target) {
    off_t buffered = off_t(cursor_ + available_ - buffer_.get());
    off_t start = offset_ - buffered;
    if (!rw_mode_ && target >= start && target < offset_) {
        cursor_ = buffer_.get() + (target - start);
        available_ = size_t(offset_ - target);
        return false;
    }
    cursor_ = buffer_.get();
    available_ = 0;
    bool moved = target != offset_;
    offset_ = target;
    return moved;
}

// ---- POSIXIOHandle ----

POSIXIOHandle::POSIXIOHandle(const char* path, const char* mode)
    : BufferIOHandle(mode[0] == 'w', kDefaultBufferSize) {
    fd_ = ::open(path, mode_open_flags(mode), 0666);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    measure();
}

POSIXIOHandle::POSIXIOHandle(int fd, bool write) : BufferIOHandle(write, kDefaultBufferSize) {
    fd_ = fd < 0 ? -1 : fd;
    if (fd_ >= 0) measure();
}

POSIXIOHandle::POSIXIOHandle(DupTag, int fd, off_t file_size)
    : BufferIOHandle(false, kDefaultBufferSize), fd_(fd), file_size_(file_size) {
    // duplicate_ is an IOHandle member, so it is set in the body; the duplicate starts at offset_
    // 0 whatever the source's position.
    duplicate_ = true;
}

void POSIXIOHandle::measure() {
    // On a descriptor that cannot seek, lseek fails and file_size_ becomes -1. The descriptor is
    // not moved, and later only tells work.
    file_size_ = lseek(fd_, 0, SEEK_END);
    if (file_size_ >= 0) lseek(fd_, 0, SEEK_SET);
}

POSIXIOHandle::~POSIXIOHandle() {
    if (fd_ < 0) return;
    if (rw_mode_) (void)flush();
    if (!duplicate_) ::close(fd_);
}

IOHandle* POSIXIOHandle::dup() {
    if (rw_mode_ || fd_ < 0) {
        error_ = EBADF;
        return nullptr;
    }
    return new POSIXIOHandle(DupTag{}, fd_, file_size_);
}

IOHandle* POSIXIOHandle::open(const char* path, const char* mode) { return create(path, mode); }

// The result also reflects any error recorded earlier, such as a failed flush or read, not only
// this close.
int POSIXIOHandle::close() {
    if (fd_ >= 0) {
        if (rw_mode_) (void)flush();
        if (!duplicate_ && ::close(fd_) != 0 && !error_) error_ = errno;
        fd_ = -1;
    }
    return error_ ? -1 : 0;
}

ssize_t POSIXIOHandle::read(void* dst, size_t n) {
    if (fd_ < 0) {
        error_ = EBADF;
        return -1;
    }
    return BufferIOHandle::read(dst, n);
}

ssize_t POSIXIOHandle::read_until(void* dst, size_t n, char delim) {
    if (fd_ < 0) {
        error_ = EBADF;
        return -1;
    }
    return BufferIOHandle::read_until(dst, n, delim);
}

ssize_t POSIXIOHandle::write(const void* src, size_t n) {
    if (fd_ < 0 || !rw_mode_) {
        error_ = EBADF;
        return -1;
    }
    return BufferIOHandle::write(src, n);
}

off_t POSIXIOHandle::seek(off_t pos, int whence) {
    if (fd_ < 0) {
        error_ = EBADF;
        return -1;
    }
    // A tell is answered from the buffer, so it works on write and unseekable handles; every other
    // seek needs a seekable read handle.
    if (pos == 0 && whence == SEEK_CUR) return buffered_tell();
    if (rw_mode_ || file_size_ < 0) {
        error_ = EBADF;
        return -1;
    }
    off_t target;
    switch (whence) {
    case SEEK_SET: target = pos; break;
    case SEEK_CUR: target = pos + buffered_tell(); break;
    case SEEK_END: target = pos + file_size_; break;
    default: error_ = EINVAL; return -1;
    }
    if (target < 0 || target > file_size_) {
        error_ = EINVAL;
        return -1;
    }
    // The descriptor is moved only when the buffer cannot serve the target and the position
    // changes. Duplicates never lseek, since fill() reads them at offset_ with pread.
    if (buffered_seek(target) && !duplicate_ && lseek(fd_, target, SEEK_SET) < 0) {
        error_ = errno;
        return -1;
    }
    return target;
}

int POSIXIOHandle::flush() {
    if (!rw_mode_ || fd_ < 0) {
        error_ = EBADF;
        return -1;
    }
    const char* p = buffer_.get();
    size_t left = buffer_size_ - available_;
    while (left > 0) {
        ssize_t w = ::write(fd_, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            // Keep the unwritten bytes at the front of the buffer.
            memmove(buffer_.get(), p, left);
            cursor_ = buffer_.get() + left;
            available_ = buffer_size_ - left;
            return -1;
        }
        p += w;
        left -= size_t(w);
        // offset_ advances with each written chunk, so after a partial failure it is the file
        // offset of the bytes kept at the front.
        offset_ += w;
    }
    cursor_ = buffer_.get();
    available_ = buffer_size_;
    return 0;
}

long POSIXIOHandle::mtime() {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return long(st.st_mtime);
}

int POSIXIOHandle::fill() {
    assert(!rw_mode_ && "fill on a write handle");
    ssize_t got;
    do {
        got = duplicate_ ? pread(fd_, buffer_.get(), buffer_size_, offset_)
                         : ::read(fd_, buffer_.get(), buffer_size_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        error_ = errno;
        return -1;
    }
    offset_ += got;
    available_ = size_t(got);
    cursor_ = buffer_.get();
    return 0;
}

// ---- ArchiveIOHandle ----

ArchiveIOHandle::ArchiveIOHandle(const char* name, const char* mode)
    : BufferIOHandle(false, kDefaultBufferSize) {
    if (mode[0] == 'w') {
        error_ = EINVAL;
        return;
    }
    // The last slash splits the name, so "x/y.a/m" opens archive "x/y.a" and member "m". A name
    // with no slash, or with only a leading one, gives ENOENT.
    const char* slash = strrchr(name, '/');
    if (!slash || slash == name) {
        error_ = ENOENT;
        return;
    }
    std::string archive(name, slash - name);
    const char* wanted = slash + 1;
    size_t wanted_length = strlen(wanted);
    arp_ = ArchiveFile::open(archive.c_str(), "r");
    if (!arp_) {
        error_ = errno;
        return;
    }
    // Members are scanned in order until the first exact match. member_ keeps that entry, which
    // fill() passes to the archive's read.
    for (;;) {
        if (arp_->next(&member_) < 0 || !member_.name) {
            arp_.reset();
            member_ = ArchiveMember{};
            error_ = ENOENT;
            return;
        }
        if (size_t(member_.name_length) == wanted_length &&
            memcmp(member_.name, wanted, wanted_length) == 0)
            return;
    }
}

ArchiveIOHandle::~ArchiveIOHandle() = default;

IOHandle* ArchiveIOHandle::open(const char* path, const char* mode) { return create(path, mode); }

int ArchiveIOHandle::close() {
    if (arp_) {
        arp_->close();
        arp_.reset();
    }
    return error_ ? -1 : 0;
}

ssize_t ArchiveIOHandle::read(void* dst, size_t n) {
    if (!arp_) {
        error_ = EBADF;
        return -1;
    }
    return BufferIOHandle::read(dst, n);
}

ssize_t ArchiveIOHandle::read_until(void* dst, size_t n, char delim) {
    if (!arp_) {
        error_ = EBADF;
        return -1;
    }
    return BufferIOHandle::read_until(dst, n, delim);
}

ssize_t ArchiveIOHandle::write(const void*, size_t) { return -1; }

off_t ArchiveIOHandle::seek(off_t, int) {
    error_ = EINVAL;
    return -1;
}

int ArchiveIOHandle::flush() {
    error_ = EINVAL;
    return -1;
}

int ArchiveIOHandle::fill() {
    assert(!rw_mode_ && arp_ && "fill without an open archive");
    // errno is cleared so that a failing read which sets none is reported as EIO, not as a stale
    // value.
    errno = 0;
    ssize_t got = arp_->read(&member_, buffer_.get(), buffer_size_);
    if (got < 0) {
        error_ = errno ? errno : EIO;
        return -1;
    }
    offset_ += got;
    available_ = size_t(got);
    cursor_ = buffer_.get();
    return 0;
}

}  // namespace talvoren
