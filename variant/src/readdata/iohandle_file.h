#pragma once
// Buffered handles: the shared buffered base, local files over a descriptor,
// and read-only members of ar archives.

#include <memory>

#include "readdata/archive_file.h"
#include "readdata/iohandle.h"

namespace talvoren {

// Open flags of a mode string: 'w' write-only, created, truncated (0666 before
// the umask); 'q' read-only and non-blocking (size queries must not wait on a
// FIFO or device); anything else read-only.
int mode_open_flags(const char* mode);

// The buffered base of files, archive members, gzip streams and HTTP objects.
// In read mode the buffer holds bytes fetched by fill(); in write mode the
// bytes waiting for flush().
class BufferIOHandle : public IOHandle {
public:
    static constexpr size_t kDefaultBufferSize = 16384;

    ~BufferIOHandle() override;
    int set_buffer_size(size_t bytes) override;
    ssize_t read(void* dst, size_t n) override;
    ssize_t read_until(void* dst, size_t n, char delim) override;
    ssize_t write(const void* src, size_t n) override;
    // Refills the buffer from the source (read mode): 0, or -1 with error set.
    // Leaves available_ at 0 at the end of the data.
    virtual int fill() = 0;

protected:
    BufferIOHandle(bool write, size_t buffer_size);

    // Logical position: offset_ - available_ (read), offset_ + buffered bytes (write).
    off_t buffered_tell() const;
    // Moves inside the buffered window when `target` lies in it (false);
    // otherwise empties the buffer, sets offset_ = target and returns whether
    // the source must be repositioned (target differs from the old offset_).
    bool buffered_seek(off_t target);

    std::unique_ptr<char[]> buffer_;
    size_t buffer_size_;
    char* cursor_;      // next byte to read, or to fill
    size_t available_;  // read: unread bytes from cursor_; write: free space from cursor_
    off_t offset_ = 0;  // read: source offset past the buffered data; write: offset of buffer_

private:
    template <bool kUntil>
    ssize_t read_body(void* dst, size_t n, char delim);
};

// A local file over a descriptor.
class POSIXIOHandle : public BufferIOHandle {
public:
    POSIXIOHandle(const char* path, const char* mode);
    // Takes over `fd` (closed by close() or the destructor); a seekable
    // descriptor is rewound to 0. A negative fd gives a handle whose
    // operations fail with EBADF.
    POSIXIOHandle(int fd, bool write);
    ~POSIXIOHandle() override;

    // Read handles only: shares the descriptor and reads with pread at its own
    // offset, so duplicates read concurrently; the source must outlive it.
    IOHandle* dup() override;
    IOHandle* open(const char* path, const char* mode) override;
    int close() override;
    ssize_t read(void* dst, size_t n) override;
    ssize_t read_until(void* dst, size_t n, char delim) override;
    ssize_t write(const void* src, size_t n) override;
    off_t seek(off_t pos, int whence) override;
    int flush() override;
    off_t size() override { return file_size_; }
    long mtime() override;
    int fill() override;

private:
    struct DupTag {};
    POSIXIOHandle(DupTag, int fd, off_t file_size);
    void measure();

    int fd_ = -1;
    off_t file_size_ = -1;  // measured when opened; -1 when not seekable
};

// One member of an ar archive, read-only, named "archive/member". The member
// name must match exactly.
class ArchiveIOHandle : public BufferIOHandle {
public:
    ArchiveIOHandle(const char* name, const char* mode);
    ~ArchiveIOHandle() override;

    IOHandle* dup() override { return nullptr; }
    IOHandle* open(const char* path, const char* mode) override;
    int close() override;
    ssize_t read(void* dst, size_t n) override;
    ssize_t read_until(void* dst, size_t n, char delim) override;
    ssize_t write(const void* src, size_t n) override;
    off_t seek(off_t pos, int whence) override;
    int flush() override;
    off_t size() override { return member_.size; }
    long mtime() override { return member_.mtime; }
    int fill() override;

private:
    std::unique_ptr<ArchiveFile> arp_;
    ArchiveMember member_{};
};

}  // namespace talvoren
