/*
 * Adapts the buffered handle to one gzip stream: reading inflates the inner handle's bytes into
 * the shared buffer in fill(), and writing deflates the buffered bytes in flush() and finishes the
 * member in close(). Both directions share one z_stream and the cbuf_ staging area, set up for the
 * direction chosen in the constructor. zs_ready_ gates every use, so after a failed setup fill and
 * flush only report EBADF. While reading, the stream is reset at each member end, so concatenated
 * members read as one stream.
 */
#include "readdata/bgzfhandle_gzip.h"

#include <zlib.h>

#include <cerrno>

namespace talvoren {

GzipHandle::GzipHandle(IOHandle* inner, int level)
    : BufferIOHandle(inner && inner->is_write(), kDefaultBufferSize),
      inner_(inner),
      zs_(new z_stream_s()),
      cbuf_(new unsigned char[kCompressedSize]) {
    // Window bits 31: a 15-bit window with the gzip wrapper, nothing else accepted.
    int r = rw_mode_ ? deflateInit2(zs_.get(), level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY)
                     : inflateInit2(zs_.get(), 31);
    if (r == Z_OK) {
        zs_ready_ = true;
    } else {
        // Both the handle's error and errno get ENOMEM, so a caller checking either after
        // construction sees the failure; zs_ready_ stays false.
        error_ = ENOMEM;
        errno = ENOMEM;
    }
}

GzipHandle::~GzipHandle() {
    // For a write handle this finishes the member and closes the inner handle; any error is
    // dropped here.
    if (!closed_) (void)close();
}

IOHandle* GzipHandle::dup() {
    error_ = EINVAL;
    return nullptr;
}

IOHandle* GzipHandle::open(const char* path, const char* mode) {
    if (!inner_) return nullptr;
    IOHandle* h = inner_->open(path, mode);
    // The new handle wraps whatever the inner handle opens, taking its direction from that handle
    // and its level from the mode string.
    return h ? new GzipHandle(h, mode2level(mode)) : nullptr;
}

off_t GzipHandle::size() { return inner_ ? inner_->size() : -1; }

long GzipHandle::mtime() { return inner_ ? inner_->mtime() : -1; }

off_t GzipHandle::seek(off_t, int) {
    error_ = EINVAL;
    return -1;
}

ssize_t GzipHandle::read(void* dst, size_t n) {
    if (!inner_) {
        error_ = EBADF;
        return -1;
    }
    return BufferIOHandle::read(dst, n);
}

ssize_t GzipHandle::read_until(void* dst, size_t n, char delim) {
    if (!inner_) {
        error_ = EBADF;
        return -1;
    }
    return BufferIOHandle::read_until(dst, n, delim);
}

ssize_t GzipHandle::write(const void* src, size_t n) {
    if (!inner_) {
        error_ = EBADF;
        return -1;
    }
    return BufferIOHandle::write(src, n);
}

int GzipHandle::fill() {
    if (rw_mode_ || !inner_ || !zs_ready_) {
        error_ = EBADF;
        return -1;
    }
    z_stream* zs = zs_.get();
    zs->next_out = reinterpret_cast<Bytef*>(buffer_.get());
    zs->avail_out = unsigned(buffer_size_);
    while (zs->avail_out > 0) {
        bool exhausted = false;
        // Compressed input is read again only once inflate has used all of the previous input.
        if (zs->avail_in == 0) {
            ssize_t got = inner_->read(cbuf_.get(), kCompressedSize);
            if (got < 0) {
                error_ = inner_->error() ? inner_->error() : errno;
                return -1;
            }
            zs->next_in = cbuf_.get();
            zs->avail_in = unsigned(got);
            exhausted = got == 0;
        }
        if (exhausted) {
            // With the input at its end, Z_FINISH drains what inflate still holds; Z_OK means more
            // output is pending and the loop goes on while the buffer has room.
            int r = inflate(zs, Z_FINISH);
            if (r == Z_OK) continue;
            if (r == Z_STREAM_END) {
                inflateReset(zs);
                in_member_ = false;
                break;
            }
            // Z_BUF_ERROR with no member open means the input ended on a member boundary or was
            // empty, a clean end: the buffer returns what was inflated, possibly zero bytes.
            if (r == Z_BUF_ERROR && !in_member_) break;  // clean end between members
            error_ = EIO;  // damaged, or cut inside a member
            return -1;
        }
        in_member_ = true;
        int r = inflate(zs, Z_NO_FLUSH);
        // Z_BUF_ERROR with all input used only means more compressed bytes are needed, so the loop
        // reads again.
        if (r == Z_OK || (r == Z_BUF_ERROR && zs->avail_in == 0)) continue;
        if (r != Z_STREAM_END) {
            error_ = EIO;
            return -1;
        }
        // The next member, if any, continues the data.
        if (inflateReset(zs) != Z_OK) {
            error_ = EIO;
            return -1;
        }
        in_member_ = false;
    }
    cursor_ = buffer_.get();
    // The bytes inflated by this call; 0 signals the end of the data.
    available_ = buffer_size_ - zs->avail_out;
    return 0;
}

int GzipHandle::flush() {
    if (!rw_mode_ || !inner_ || !zs_ready_) {
        error_ = EBADF;
        return -1;
    }
    z_stream* zs = zs_.get();
    zs->next_in = reinterpret_cast<Bytef*>(buffer_.get());
    // In write mode available_ is the free room, so for example a 4096-byte buffer with 1000 bytes
    // free holds 3096 bytes to compress.
    zs->avail_in = unsigned(buffer_size_ - available_);
    while (zs->avail_in > 0) {
        zs->next_out = cbuf_.get();
        zs->avail_out = kCompressedSize;
        // Z_NO_FLUSH lets deflate hold data back; its output comes in pieces of at most
        // kCompressedSize, each written before the next call reuses cbuf_.
        int r = deflate(zs, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_BUF_ERROR) {
            error_ = EIO;
            return -1;
        }
        ssize_t have = ssize_t(kCompressedSize - zs->avail_out);
        if (have > 0 && inner_->write(cbuf_.get(), size_t(have)) != have) {
            error_ = inner_->error() ? inner_->error() : EIO;
            return -1;
        }
    }
    cursor_ = buffer_.get();
    available_ = buffer_size_;
    return 0;
}

int GzipHandle::close() {
    // A second close only reports the kept error; the inner handle was closed already.
    if (closed_) return error_ ? -1 : 0;
    closed_ = true;
    z_stream* zs = zs_.get();
    if (rw_mode_ && zs_ready_) {
        // Finished even after an earlier failure (a refused seek, say); only the
        // first failure is kept.
        if (inner_) {
            zs->next_in = reinterpret_cast<Bytef*>(buffer_.get());
            // Bytes still buffered are fed in with Z_FINISH, so close needs no flush before it.
            zs->avail_in = unsigned(buffer_size_ - available_);
            available_ = buffer_size_;
            int r;
            do {
                zs->next_out = cbuf_.get();
                zs->avail_out = kCompressedSize;
                // Z_FINISH is repeated until Z_STREAM_END because each call can fill cbuf_ before
                // the trailer is out.
                r = deflate(zs, Z_FINISH);
                if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
                    if (!error_) error_ = EIO;
                    break;
                }
                ssize_t have = ssize_t(kCompressedSize - zs->avail_out);
                if (have > 0 && inner_->write(cbuf_.get(), size_t(have)) != have) {
                    if (!error_) error_ = inner_->error() ? inner_->error() : EIO;
                    break;
                }
            } while (r != Z_STREAM_END);
        }
        deflateEnd(zs);
    } else if (zs_ready_) {
        inflateEnd(zs);
    }
    zs_ready_ = false;
    // The inner handle is closed whatever failed before; its error counts only when none was kept.
    if (inner_ && inner_->close() < 0 && !error_) error_ = inner_->error() ? inner_->error() : EIO;
    return error_ ? -1 : 0;
}

}  // namespace talvoren
