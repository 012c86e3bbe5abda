/*
 * Implements read-only handles that fetch a remote object through HTTP ranged GETs. Construction
 * runs one HEAD to learn the size and modification time. After that, each fill asks for the
 * stretch from offset_ up to the buffer size, clipped at the object's end, and checks the answer
 * before copying it into the buffer. Every request goes through client_ and is signed by auth_,
 * which plain web files leave as the default HTTPAuth and S3File and OSSFile point at their own
 * signer member.
 */
#include "readdata/s3file/http_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/http/url_text.h"
#include "readdata/s3file/aliyun_credentials.h"
#include "readdata/s3file/aws_credentials.h"

namespace talvoren {

HTTPClient& shared_http_client() {
    // A function-local static is built once on first use, with thread-safe initialisation, and
    // lives until the process ends, so handles can keep plain pointers to it.
    static HTTPClient client;
    return client;
}

HTTPAuth& default_http_auth() {
    static HTTPAuth auth;
    return auth;
}

namespace {

// A length field that is entirely decimal digits.
bool parse_length(const std::string& text, int64_t& value) {
    // At most 18 digits keeps v * 10 + digit inside int64_t; an empty, signed or spaced value is
    // refused.
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// Whether a ranged GET's answer holds the stretch [offset, end) or its start.
// A 206 must name where its bytes begin; a 200 (a server that ignored Range)
// holds the object from its start, so it is only taken at offset 0.
bool ranged_answer_ok(const HTTPResponse& r, off_t offset, off_t end) {
    if (r.body.empty()) return false;
    // E.g. offset 1048576 with end 2097152 needs a 206 whose range starts at 1048576, ends below
    // 2097152 and matches the body length inclusively; a shorter stretch is still accepted.
    if (r.status == 200) return offset == 0 && static_cast<off_t>(r.body.size()) <= end;
    if (r.status != 206) return false;
    auto cr = r.headers.find("content-range");
    if (cr == r.headers.end()) return false;
    long long first = -1, last = -1;
    if (std::sscanf(cr->second.c_str(), "bytes %lld-%lld", &first, &last) != 2) return false;
    return first == offset && last >= first && last < end &&
           static_cast<long long>(r.body.size()) == last - first + 1;
}

}  // namespace

int64_t parse_http_date(const char* text) {
    // The RFC 1123, RFC 850 and asctime forms are tried in turn; tm is zeroed before each try, so
    // fields left by a failed pattern do not leak into the next.
    for (const char* pattern : {"%a, %d %b %Y %H:%M:%S %Z", "%A, %d-%b-%Y %H:%M:%S %Z", "%a %b %e %H:%M:%S %Y"}) {
        struct tm tm;
        std::memset(&tm, 0, sizeof tm);
        // timegm reads the fields as UTC, so the local time zone never shifts the result.
        if (strptime(text, pattern, &tm)) return static_cast<int64_t>(timegm(&tm));
    }
    return -1;
}

HTTPFile::HTTPFile(Deferred)
    : BufferIOHandle(false, kBufferSize), client_(&shared_http_client()), auth_(&default_http_auth()) {}

HTTPFile::HTTPFile(const HTTPFile& src, Deferred)
    : BufferIOHandle(false, kBufferSize),
      client_(src.client_),
      auth_(src.auth_),
      request_(src.request_),
      size_(src.size_),
      mtime_(src.mtime_) {
    duplicate_ = true;
}

HTTPFile::HTTPFile(const char* url, const char* mode) : HTTPFile(Deferred{}) {
    // A write mode fails at once with EROFS, and no request is sent.
    if (mode[0] == 'w') {
        error_ = errno = EROFS;
        return;
    }
    request_.set_url(url);
    head();
}

HTTPFile::~HTTPFile() = default;

bool HTTPFile::set_object_url(const char* url, const char* scheme) {
    std::string s, host, port, user, password, path, query;
    parse_url(url, s, host, port, user, password, path, query);
    // Only "<scheme>://host/path" is accepted, with an exactly matching scheme; a port, user,
    // password or query, or an empty path, gives ENOENT. The request is always sent over https.
    if (s != scheme || host.empty() || !port.empty() || !user.empty() || !password.empty() || path.empty() ||
        !query.empty()) {
        error_ = errno = ENOENT;
        return false;
    }
    request_.method = "GET";
    request_.scheme = "https";
    request_.host = host;
    request_.path = path;
    return true;
}

bool HTTPFile::head() {
    const std::string method = request_.method;
    request_.method = "HEAD";
    HTTPResponse response;
    bool ok = false;
    // Up to three attempts are made; any answer other than 200, a 404 included, is retried before
    // giving up.
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        response = HTTPResponse();
        ok = client_->request(request_, response, *auth_) && response.status == 200;
    }
    int64_t length = -1;
    if (ok) {
        // Without a usable length the object's end is unknown: reading it as
        // empty would turn a missing header into a silently empty input.
        auto cl = response.headers.find("content-length");
        if (cl != response.headers.end() && parse_length(cl->second, length)) {
            size_ = length;
            auto lm = response.headers.find("last-modified");
            // mtime_ is -1 when Last-Modified is absent or matches no date form.
            mtime_ = lm == response.headers.end() ? -1 : parse_http_date(lm->second.c_str());
            request_.method = method;
            return true;
        }
        request_.dump(response);
        request_.method = method;
        error_ = errno = EIO;
        return false;
    }
    // Dumped before the method is restored, so that it shows the request sent.
    request_.dump(response);
    request_.method = method;
    // Only 404 and 403 get their own codes; every other failure, including an exchange that never
    // completed, is EIO.
    error_ = errno = response.status == 404 ? ENOENT : response.status == 403 ? EACCES : EIO;
    return false;
}

int HTTPFile::fill() {
    cursor_ = buffer_.get();
    available_ = 0;
    off_t end = offset_ + static_cast<off_t>(buffer_size_);
    // end is clipped to the object's size, and at or past it fill returns 0 with nothing
    // available; with size_ at -1 after a failed HEAD, end becomes -1 and nothing is fetched.
    if (size_ < end) end = static_cast<off_t>(size_);
    if (offset_ >= end) return 0;
    char range[64];
    // Range bounds are inclusive, hence end - 1; e.g. offset 0 with a 1048576-byte buffer asks for
    // "bytes=0-1048575".
    std::snprintf(range, sizeof range, "bytes=%ld-%ld", static_cast<long>(offset_), static_cast<long>(end - 1));
    request_.headers["Range"] = range;
    const std::size_t want = static_cast<std::size_t>(end - offset_);
    HTTPResponse response;
    for (int attempt = 0; attempt < 3; ++attempt) {
        response = HTTPResponse();
        // A body longer than the stretch asked for fails the exchange before
        // it is taken in: the buffer is never overrun.
        if (client_->request(request_, response, *auth_, want) && ranged_answer_ok(response, offset_, end)) {
            std::memcpy(buffer_.get(), response.body.data(), response.body.size());
            available_ = response.body.size();
            // offset_ moves by the bytes actually received, which may be fewer than asked, so the
            // next fill asks from there.
            offset_ += static_cast<off_t>(available_);
            return 0;
        }
    }
    request_.dump(response);
    // Unlike head, fill sets only error_ and leaves errno as it was.
    error_ = EIO;
    return -1;
}

off_t HTTPFile::seek(off_t pos, int whence) {
    const off_t current = buffered_tell();
    // SEEK_CUR with 0 is a pure tell and leaves the buffer untouched.
    if (whence == SEEK_CUR && pos == 0) return current;
    off_t target = whence == SEEK_CUR ? pos + current : whence == SEEK_END ? pos + static_cast<off_t>(size_) : pos;
    // Targets from 0 up to and including the size are accepted, with the size itself meaning end
    // of file; anything outside sets EINVAL.
    if (target < 0 || target > static_cast<off_t>(size_)) {
        error_ = EINVAL;
        return -1;
    }
    buffered_seek(target);
    return target;
}

int HTTPFile::set_buffer_size(size_t bytes) {
    // Zero passes through unchanged, and any smaller non-zero size is raised, e.g. 4096 becomes
    // 1048576.
    if (bytes > 0 && bytes < kBufferSize) bytes = kBufferSize;
    // Resizing drops the buffered bytes; the next fill fetches from the position.
    const off_t position = buffered_tell();
    int r = BufferIOHandle::set_buffer_size(bytes);
    // offset_ is set back to the logical position because the resize drops buffered bytes that
    // offset_ had already counted past.
    offset_ = position;
    return r;
}

int HTTPFile::flush() {
    // The handles are read-only, so flush always fails with EBADF.
    error_ = EBADF;
    return -1;
}

// close returns -1 when any error was recorded during the handle's life.
int HTTPFile::close() { return error_ ? -1 : 0; }

IOHandle* HTTPFile::open(const char* path, const char* mode) { return IOHandle::create(path, mode); }

IOHandle* HTTPFile::dup() { return new HTTPFile(*this, Deferred{}); }

// ---- object stores ----

S3File::S3File(const char* url, const char* mode)
    : HTTPFile(Deferred{}), signer_(AWSCredentials::instance(), "s3", "") {
    // auth_ is re-pointed from the default set by the base constructor to the member signer;
    // AWSCredentials::instance() in the initialiser can throw before this runs.
    auth_ = &signer_;
    if (mode[0] == 'w') {
        error_ = errno = EROFS;
        return;
    }
    // HEAD runs only for an accepted URL; the host is then the bare bucket, which the signer
    // expands to its endpoint.
    if (set_object_url(url, "s3")) head();
}

// auth_ must point at this copy's own signer, because the copied pointer would still refer to the
// source's; the copied signer keeps any region already learnt.
S3File::S3File(const S3File& src, Deferred) : HTTPFile(src, Deferred{}), signer_(src.signer_) { auth_ = &signer_; }

IOHandle* S3File::dup() { return new S3File(*this, Deferred{}); }

OSSFile::OSSFile(const char* url, const char* mode)
    : HTTPFile(Deferred{}), signer_(AliyunCredentials::instance(), "oss") {
    auth_ = &signer_;
    if (mode[0] == 'w') {
        error_ = errno = EROFS;
        return;
    }
    // As in S3File, HEAD runs only when the oss URL is accepted.
    if (set_object_url(url, "oss")) head();
}

// auth_ is re-pointed at the copy's signer for the same reason as in S3File's duplicate
// constructor.
OSSFile::OSSFile(const OSSFile& src, Deferred) : HTTPFile(src, Deferred{}), signer_(src.signer_) { auth_ = &signer_; }

IOHandle* OSSFile::dup() { return new OSSFile(*this, Deferred{}); }

}  // namespace talvoren
