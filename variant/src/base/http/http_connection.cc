/*
 * Implements the buffered connection: reads come out of a 16 KiB input buffer that fill() refills
 * with one read from the TLS session or the bare socket, and writes collect in a string until
 * flush() sends them. start_tls() must come before anything is buffered, and large body reads
 * bypass the buffer.
 */
#include "base/http/http_connection.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvoren {

namespace {

constexpr std::size_t kInputBuffer = 16384;

bool is_address_literal(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

Connection::Connection(int fd) : fd_(fd), in_(kInputBuffer) {}

Connection::~Connection() {
    if (ssl_) {
        // A quiet shutdown: no close_notify on a socket that may already be gone.
        SSL_set_quiet_shutdown(ssl_, 1);
        SSL_free(ssl_);
    }
    if (fd_ >= 0) ::close(fd_);
}

bool Connection::start_tls(SSL_CTX* ctx, const std::string& host, bool verify) {
    // Refused on a connection that already has TLS or holds unread plaintext.
    if (ssl_ || has_buffered_input()) return false;
    SSL* ssl = SSL_new(ctx);
    if (!ssl) return false;
    // A literal gets no server name and is checked as an IP address in the certificate rather than
    // as a DNS name.
    bool literal = is_address_literal(host);
    bool ok = SSL_set_fd(ssl, fd_) == 1;
    if (ok && !literal && !host.empty()) ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    if (ok && verify) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (literal) {
            ok = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
        } else {
            // A wildcard must stand for a whole label: "*.example.com" can match, "w*.example.com"
            // cannot.
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            ok = SSL_set1_host(ssl, host.c_str()) == 1;
        }
    }
    if (ok) ok = SSL_connect(ssl) == 1;
    if (!ok) {
        // Only the session is freed; the socket stays open and ssl_ stays null.
        SSL_set_quiet_shutdown(ssl, 1);
        SSL_free(ssl);
        return false;
    }
    ssl_ = ssl;
    return true;
}

ssize_t Connection::raw_read(void* dst, std::size_t n) {
    if (ssl_) {
        // SSL_read takes an int, hence the 2^30 cap; every negative result, time-outs included,
        // becomes -1.
        int r = SSL_read(ssl_, dst, static_cast<int>(n > 1u << 30 ? 1u << 30 : n));
        return r > 0 ? r : (r == 0 ? 0 : -1);
    }
    for (;;) {
        ssize_t r = ::recv(fd_, dst, n, 0);
        // Only interruptions are retried; an expired receive time-out returns -1 and ends the
        // read.
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

bool Connection::raw_write(const char* src, std::size_t n) {
    while (n > 0) {
        std::size_t piece = n > (1u << 30) ? (1u << 30) : n;
        ssize_t r;
        if (ssl_) {
            int w = SSL_write(ssl_, src, static_cast<int>(piece));
            r = w > 0 ? w : -1;
        } else {
            // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising
            // SIGPIPE.
            r = ::send(fd_, src, piece, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR) continue;
        }
        if (r <= 0) return false;
        src += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool Connection::fill() {
    // Resetting first means a failed read leaves nothing buffered.
    in_pos_ = in_len_ = 0;
    ssize_t r = raw_read(in_.data(), in_.size());
    if (r <= 0) return false;
    in_len_ = static_cast<std::size_t>(r);
    return true;
}

bool Connection::read_line(std::string& line, std::size_t max) {
    line.clear();
    while (line.size() < max) {
        if (!has_buffered_input() && !fill()) break;
        const char* begin = in_.data() + in_pos_;
        std::size_t n = in_len_ - in_pos_;
        // With max 1022 and 1000 characters already in `line`, only 22 more bytes are searched and
        // taken.
        if (n > max - line.size()) n = max - line.size();
        const void* lf = std::memchr(begin, '\n', n);
        if (lf) n = static_cast<const char*>(lf) - begin + 1;
        line.append(begin, n);
        in_pos_ += n;
        if (lf) break;
    }
    return !line.empty();
}

bool Connection::read_append(std::string& out, std::size_t n) {
    while (n > 0) {
        if (!has_buffered_input()) {
            // Large bodies skip the buffer and land in `out` directly.
            if (n >= in_.size()) {
                std::size_t old = out.size();
                // For example, with 40000 bytes wanted, `out` grows by 40000, one read lands
                // there, and the resize below keeps what arrived.
                std::size_t piece = n > (1u << 20) ? (1u << 20) : n;
                out.resize(old + piece);
                ssize_t r = raw_read(&out[old], piece);
                // Even on failure `out` keeps only bytes that arrived.
                out.resize(old + (r > 0 ? static_cast<std::size_t>(r) : 0));
                if (r <= 0) return false;
                n -= static_cast<std::size_t>(r);
                continue;
            }
            if (!fill()) return false;
        }
        std::size_t take = in_len_ - in_pos_;
        if (take > n) take = n;
        out.append(in_.data() + in_pos_, take);
        in_pos_ += take;
        n -= take;
    }
    return true;
}

bool Connection::read_exact(void* dst, std::size_t n) {
    char* p = static_cast<char*>(dst);
    while (n > 0) {
        if (!has_buffered_input() && !fill()) return false;
        std::size_t take = in_len_ - in_pos_;
        if (take > n) take = n;
        std::memcpy(p, in_.data() + in_pos_, take);
        in_pos_ += take;
        p += take;
        n -= take;
    }
    return true;
}

bool Connection::flush() {
    bool ok = raw_write(out_.data(), out_.size());
    out_.clear();
    return ok;
}

bool Connection::unusable() {
    if (has_buffered_input() || !out_.empty()) return true;
    if (ssl_ && SSL_pending(ssl_) > 0) return true;
    struct pollfd p = {fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    // A zero-wait poll: 0 means nothing to read; data, end of stream or an error mean unusable.
    return r != 0;
}

}  // namespace talvoren
