#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace talvoren::test {

namespace {

// Port 0 lets the kernel choose, and getsockname reads the chosen port back into port. A failed
// socket, bind or listen throws instead of returning a descriptor.
int listen_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 64) < 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

// The socket listens before the acceptor thread starts, so port_ is valid and clients can connect
// as soon as the constructor returns.
LoopbackServer::LoopbackServer(std::function<void(int)> handler) : handler_(std::move(handler)) {
    listen_fd_ = listen_loopback(port_);
    acceptor_ = std::thread(&LoopbackServer::loop, this);
}

// Shutting down the listening socket makes the blocked accept4 fail, so loop returns and the join
// below can finish.
LoopbackServer::~LoopbackServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    {
        // The acceptor has been joined, so no descriptor can be added now. Shutting each socket
        // down wakes any worker blocked on it, so the joins below can finish.
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : workers_) t.join();
    // Descriptors are closed only after every worker has been joined, so no worker can use a
    // descriptor number that was closed and reused.
    for (int fd : fds_) ::close(fd);
}

void LoopbackServer::loop() {
    for (;;) {
        // Every error except EINTR ends the loop, including the one caused by the destructor's
        // shutdown.
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        ++accepted_;
        // The lock keeps fds_ and workers_ consistent with the destructor, which reads them under
        // the same mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.push_back(fd);
        workers_.emplace_back([this, fd] {
            handler_(fd);
            // Half-close so the client sees the end; the descriptor is closed at destruction.
            ::shutdown(fd, SHUT_RDWR);
        });
    }
}

// Sends until every byte is out and retries on EINTR. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE.
bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Returns false on an error, or on end of stream before all n bytes have arrived. Partial reads
// keep filling dst.
bool read_n(int fd, void* dst, size_t n) {
    char* p = static_cast<char*>(dst);
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool read_wire_request(int fd, WireRequest& out) {
    out = WireRequest();
    // Byte by byte: the server must not swallow what follows the head.
    while (out.raw.size() < 4 || out.raw.compare(out.raw.size() - 4, 4, "\r\n\r\n") != 0) {
        char c;
        if (!read_n(fd, &c, 1)) return false;
        out.raw += c;
        // The head is capped at 65536 bytes, so a client that never sends the blank line cannot
        // grow raw without limit.
        if (out.raw.size() > 65536) return false;
    }
    size_t eol = out.raw.find("\r\n");
    std::string line = out.raw.substr(0, eol);
    // The request line is split at its first and last space, so "GET /a b HTTP/1.1" gives the
    // target "/a b". A line with fewer than two spaces is rejected.
    size_t a = line.find(' '), b = line.rfind(' ');
    if (a == std::string::npos || a == b) return false;
    out.method = line.substr(0, a);
    out.target = line.substr(a + 1, b - a - 1);
    out.version = line.substr(b + 1);
    size_t pos = eol + 2;
    // Reads header lines up to the blank line. Names are lowercased and leading spaces are
    // stripped from values. A line without a colon is skipped, and a repeated name keeps its last
    // value.
    while (pos < out.raw.size()) {
        size_t end = out.raw.find("\r\n", pos);
        if (end == pos) break;
        std::string field = out.raw.substr(pos, end - pos);
        size_t colon = field.find(':');
        if (colon != std::string::npos) {
            std::string name = field.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            size_t v = colon + 1;
            while (v < field.size() && field[v] == ' ') ++v;
            out.headers[name] = field.substr(v);
        }
        pos = end + 2;
    }
    auto cl = out.headers.find("content-length");
    if (cl != out.headers.end()) {
        // The length is parsed with strtoul, so a non-numeric value gives 0 and an empty body.
        // Otherwise exactly that many bytes are read after the head.
        out.body.resize(std::strtoul(cl->second.c_str(), nullptr, 10));
        if (!out.body.empty() && !read_n(fd, &out.body[0], out.body.size())) return false;
    }
    return true;
}

int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A failed connect closes the socket and returns -1.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes in both directions until either side reaches end of stream or a read or write
// fails. POLLHUP and POLLERR also lead to a recv, so a closed peer is noticed.
void relay(int a, int b) {
    struct pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[16384];
    for (;;) {
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || !write_all(p[1 - i].fd, std::string(buf, static_cast<size_t>(n)))) return;
        }
    }
}

// Gives the port of a listener that is closed before returning.
int closed_loopback_port() {
    int port = 0;
    int fd = listen_loopback(port);
    ::close(fd);
    return port;
}

}  // namespace talvoren::test
