#pragma once
// Sequential reader of ar archives with GNU long names. Members are visited in
// file order and the current member's data is read in order. Failures return
// -1 or null with errno set (EINVAL for malformed archives and wrong use,
// EFAULT for a null member, the library's errno for I/O); a failed archive
// stays failed.

#include <sys/types.h>

#include <cstdio>
#include <memory>

namespace talvoren {

// Filled by ArchiveFile::next.
struct ArchiveMember {
    // Not NUL-terminated; valid until the next next() or close(); null at the end.
    const char* name = nullptr;
    int name_length = 0;
    int size = 0;    // data bytes
    long mtime = 0;  // date field; -1 when malformed
};

class ArchiveFile {
public:
    // `mode` must be one character: "r" reads, any other writes (an archive
    // opened for writing holds only the magic). Null with errno on failure
    // (EINVAL for a bad mode or a file without the magic).
    static std::unique_ptr<ArchiveFile> open(const char* path, const char* mode);
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // Closes the file; the result of closing (0 when already closed).
    int close();
    // Moves to the next member (symbol tables, the long-name table and special
    // members are not reported): 0 on success, also at the end (name null), -1
    // on failure.
    int next(ArchiveMember* member);
    // Reads from the current member's data: the count, 0 at its end, or -1.
    // The padding byte is never delivered.
    ssize_t read(ArchiveMember* member, void* buf, size_t n);

private:
    ArchiveFile(FILE* file, bool writing) : file_(file), writing_(writing) {}
    int fail();
    // A reading archive, not failed or closed, and a member to fill; else
    // false (errno EINVAL when writing, EFAULT without a member).
    bool readable(const ArchiveMember* member);

    FILE* file_;
    bool writing_;
    long left_ = 0;  // bytes of the current member not consumed, pad included; -1: failed
    int pad_ = 0;
    char short_name_[16] = {};
    std::unique_ptr<char[]> long_names_;  // the "//" member, NUL-terminated
    size_t long_names_length_ = 0;
};

}  // namespace talvoren
