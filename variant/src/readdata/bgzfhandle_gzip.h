#pragma once
// GzipHandle: a plain gzip stream (RFC 1952) over an inner handle it owns; no
// blocks and no random access. Reading passes from member to member (BGZF
// files read as well); a stream cut inside a member fails with EIO rather
// than reading as a shorter stream. Writing produces one member, finished by
// close().

#include <memory>

#include "readdata/iohandle_file.h"

struct z_stream_s;

namespace talvoren {

class GzipHandle : public BufferIOHandle {
public:
    // Takes ownership of `inner` (may be null); the direction is the inner
    // handle's. `level` as given by mode2level(); a stream that cannot be set
    // up (also an invalid level) leaves error() = ENOMEM.
    GzipHandle(IOHandle* inner, int level);
    ~GzipHandle() override;

    IOHandle* dup() override;
    IOHandle* open(const char* path, const char* mode) override;
    int close() override;
    ssize_t read(void* dst, size_t n) override;
    ssize_t read_until(void* dst, size_t n, char delim) override;
    ssize_t write(const void* src, size_t n) override;
    off_t seek(off_t pos, int whence) override;
    // Hands the buffered bytes to the compressor; data the compressor still
    // holds is written by close().
    int flush() override;
    off_t size() override;
    long mtime() override;
    int fill() override;

private:
    static constexpr size_t kCompressedSize = 65536;

    std::unique_ptr<IOHandle> inner_;
    std::unique_ptr<z_stream_s> zs_;
    bool zs_ready_ = false;
    std::unique_ptr<unsigned char[]> cbuf_;
    bool in_member_ = false;  // read: input given to a member whose end was not seen
    bool closed_ = false;
};

}  // namespace talvoren
