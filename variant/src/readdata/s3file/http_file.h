#pragma once
// Read-only byte streams over web servers and object stores: HTTPFile for
// "http://" and "https://" URLs, S3File for s3://bucket/key and OSSFile for
// oss://bucket/key. One HEAD at construction learns the size and modification
// time; every buffer fill is one ranged GET of at most the buffer's size.

#include <cstdint>

#include "base/http/http_client.h"
#include "readdata/iohandle_file.h"
#include "readdata/s3file/aliyun_auth.h"
#include "readdata/s3file/aws_auth.h"

namespace talvoren {

class HTTPFile : public BufferIOHandle {
public:
    // The buffer, and so the largest stretch one GET asks for.
    static constexpr size_t kBufferSize = 1 << 20;

    // Failures are kept in error() (EROFS for a write mode, ENOENT, EACCES or
    // EIO from HEAD), which the factory turns into a null handle.
    HTTPFile(const char* url, const char* mode);
    ~HTTPFile() override;

    IOHandle* dup() override;
    IOHandle* open(const char* path, const char* mode) override;
    int close() override;
    // Never below kBufferSize; the position is kept.
    int set_buffer_size(size_t bytes) override;
    off_t seek(off_t pos, int whence) override;
    int flush() override;
    off_t size() override { return size_; }
    long mtime() override { return static_cast<long>(mtime_); }
    int fill() override;

protected:
    struct Deferred {};
    // Base set-up only; the subclass fills the request and runs head().
    explicit HTTPFile(Deferred);
    // A duplicate of `src`: same client, request, size and time; own empty buffer.
    HTTPFile(const HTTPFile& src, Deferred);

    // Learns size and modification time; false with error() set.
    bool head();
    // Accepts "<scheme>://bucket/key" into the request; false (ENOENT) otherwise.
    bool set_object_url(const char* url, const char* scheme);

    HTTPClient* client_;  // the module's shared client, not owned
    HTTPAuth* auth_;      // signs every request, not owned through this pointer
    HTTPRequest request_;
    int64_t size_ = -1;
    int64_t mtime_ = -1;
};

class S3File : public HTTPFile {
public:
    // Fetches the process-wide AWS credentials first; their RuntimeError passes through.
    S3File(const char* url, const char* mode);
    IOHandle* dup() override;

private:
    S3File(const S3File& src, Deferred);
    AWSAuth signer_;
};

class OSSFile : public HTTPFile {
public:
    // Fetches the process-wide Aliyun credentials first; their RuntimeError passes through.
    OSSFile(const char* url, const char* mode);
    IOHandle* dup() override;

private:
    OSSFile(const OSSFile& src, Deferred);
    AliyunAuth signer_;
};

// The module's shared client and the signer of plain web files (adds nothing).
HTTPClient& shared_http_client();
HTTPAuth& default_http_auth();

// Parses a Last-Modified value (the three HTTP date forms) as UTC seconds; -1
// when none matches.
int64_t parse_http_date(const char* text);

}  // namespace talvoren
