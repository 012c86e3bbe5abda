#pragma once
// A TCP server on 127.0.0.1 (ephemeral port) for network tests: every accepted
// connection runs the handler on a thread of its own. Destroying the server
// shuts every connection down and joins the threads, so a client that keeps a
// connection pooled never holds a test up.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvoren::test {

class LoopbackServer {
public:
    explicit LoopbackServer(std::function<void(int fd)> handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    int connections() const { return accepted_.load(); }

private:
    void loop();

    std::function<void(int)> handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::thread> workers_;
};

// One request as a server reads it: names of header fields in lower case.
struct WireRequest {
    std::string method, target, version;
    std::map<std::string, std::string> headers;
    std::string body;
    std::string raw;  // the head as received
};

// Reads a request head (and a body with content-length); false when the peer
// closed or sent garbage.
bool read_wire_request(int fd, WireRequest& out);
// Writes all of `data`; false when the peer is gone.
bool write_all(int fd, const std::string& data);
// Reads exactly n bytes.
bool read_n(int fd, void* dst, size_t n);
// Connects to 127.0.0.1:port; -1 on failure.
int connect_loopback(int port);
// Copies bytes both ways until either side closes.
void relay(int a, int b);
// A port on 127.0.0.1 on which nothing listens.
int closed_loopback_port();

}  // namespace talvoren::test
