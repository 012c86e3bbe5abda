#pragma once
// One client connection of the HTTP module: a TCP socket, optionally TLS above
// it, and a buffering layer on top through which every read, line read and
// write goes. Owns the socket and the TLS session; destroying it closes both.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace talvoren {

class Connection {
public:
    // Takes ownership of the connected socket `fd`.
    explicit Connection(int fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }
    bool tls() const { return ssl_ != nullptr; }

    // Runs a TLS client handshake above the socket. `host` is sent as the server
    // name (unless it is an address literal) and, when `verify` is set, must match
    // the peer's certificate. Fails when input is still buffered (bytes the peer
    // sent before the handshake belong to no TLS record of ours). False on any
    // failure, with the TLS library's error queue holding the cause.
    bool start_tls(SSL_CTX* ctx, const std::string& host, bool verify);

    // Reads the characters up to and including the next line feed, at most
    // `max` of them; the rest of a longer line comes with the next call. False
    // when nothing could be read (end of stream or failure).
    bool read_line(std::string& line, std::size_t max);
    // Appends exactly `n` bytes to `out`; false when the stream ends or fails first.
    bool read_append(std::string& out, std::size_t n);
    // Reads exactly `n` bytes into `dst`.
    bool read_exact(void* dst, std::size_t n);

    // Buffers `n` bytes for sending; nothing reaches the socket before flush().
    void write(const void* data, std::size_t n) { out_.append(static_cast<const char*>(data), n); }
    void write(const std::string& s) { out_ += s; }
    bool flush();

    // True when the connection cannot carry another exchange: the peer has
    // closed it or sent bytes that nobody asked for (also bytes already
    // buffered here), or the probe itself failed. Never blocks.
    bool unusable();

    bool has_buffered_input() const { return in_len_ > in_pos_; }

private:
    bool fill();
    ssize_t raw_read(void* dst, std::size_t n);
    bool raw_write(const char* src, std::size_t n);

    int fd_;
    SSL* ssl_ = nullptr;
    std::vector<char> in_;
    std::size_t in_pos_ = 0, in_len_ = 0;
    std::string out_;
};

}  // namespace talvoren
