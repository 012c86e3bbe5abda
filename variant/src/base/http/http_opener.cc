/*
 * Opens connections for a client: resolves the host, connects within the configured time-out, sets
 * keep-alive probes and I/O time-outs, and for "https" runs the handshake with a TLS context built
 * once per opener. open() first takes an idle connection from a mutex-guarded multimap pool keyed
 * by host and port text, and dials only when none is usable. Process-wide set-up runs once from
 * the first opener's constructor, and a test hook may redirect any dial. Connect failures go into
 * the response as status 400 naming the failing step.
 */
#include "base/http/http_opener.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/http/http_connection.h"
#include "base/http/url_text.h"

namespace talvoren {

namespace {

// Filled once by the first opener; read-only afterwards.
std::vector<std::string>& exception_list() {
    static std::vector<std::string> list;
    return list;
}

std::once_flag g_setup_once;

void process_setup() {
    // Loading the error strings makes queued TLS errors readable as text.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // no_proxy is read only here, so later changes to the environment are not seen.
    exception_list() = proxy_exceptions_from_env();
    // Writes to a connection the peer has closed must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

std::mutex g_dial_mutex;
detail::DialOverride& dial_override() {
    static detail::DialOverride hook;
    return hook;
}

// Builds the TLS context. Verification is switched on before anything is
// parsed, so a setting that fails to parse can only make connections fail,
// never make them trust more.
SSL_CTX* build_tls_context(const HTTPClientSettings& s) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    // Any pinned issuer or root list keeps the system store out, so only those certificates are
    // trusted.
    bool pinned = !s.ca_cert.empty() || s.roots != nullptr;
    if (s.verify_peer) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | (s.ca_cert.empty() ? 0 : SSL_VERIFY_FAIL_IF_NO_PEER_CERT),
                           nullptr);
        // Without certificates of its own the client trusts the system's store.
        if (!pinned) SSL_CTX_set_default_verify_paths(ctx);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    if (!s.ca_cert.empty()) {
        // With an issuer given, only TLS 1.2 with AES-GCM cipher suites is offered.
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(ctx, "AESGCM");
    }
    // SSL_read and SSL_write retry internally after non-application records instead of returning a
    // retry request, which the connection's reads would count as failure.
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);

    auto parse_cert = [](const std::string& der) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    };
    if (!s.ca_cert.empty()) {
        X509* x = parse_cert(s.ca_cert);
        // A failed parse returns at once, skipping every later setting; the client certificate,
        // key and roots would then be missing.
        if (!x) return ctx;
        // The store and the client-CA list keep their own references or copies, so the parsed
        // certificate is freed here.
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), x);
        SSL_CTX_add_client_CA(ctx, x);
        X509_free(x);
    }
    if (!s.cert.empty()) {
        X509* x = parse_cert(s.cert);
        if (!x) return ctx;
        SSL_CTX_use_certificate(ctx, x);
        X509_free(x);
    }
    if (!s.private_key.empty()) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s.private_key.data());
        EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(s.private_key.size()));
        if (!key) return ctx;
        SSL_CTX_use_PrivateKey(ctx, key);
        EVP_PKEY_free(key);
    }
    if (!s.dh_params.empty()) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s.dh_params.data());
        EVP_PKEY* dh = d2i_KeyParams(EVP_PKEY_DH, nullptr, &p, static_cast<long>(s.dh_params.size()));
        if (!dh) return ctx;
        // The context takes ownership only on success, so the parameters are freed on failure.
        if (SSL_CTX_set0_tmp_dh_pkey(ctx, dh) != 1) EVP_PKEY_free(dh);
    }
    if (s.roots) {
        for (const std::string& der : *s.roots) {
            X509* x = parse_cert(der);
            // Unlike the settings above, an unreadable root is skipped and the rest still load.
            if (!x) continue;
            X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), x);
            X509_free(x);
        }
    }
    return ctx;
}

// Connects `fd`, waiting at most `timeout_ms` (0: no limit). Leaves errno set on failure.
bool connect_within(int fd, const struct sockaddr* addr, socklen_t len, int timeout_ms) {
    if (timeout_ms <= 0) {
        int r = ::connect(fd, addr, len);
        if (r == 0) return true;
        if (errno != EINTR) return false;
        // An interrupted connect goes on in the background; wait for it below.
        timeout_ms = -1;
    } else {
        // The socket is non-blocking only for the connect call; its flags are restored before
        // waiting, so later reads and writes block under their time-outs.
        int flags = fcntl(fd, F_GETFL, 0);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
        int r = ::connect(fd, addr, len);
        // Kept because the fcntl that restores the flags may overwrite errno.
        int saved = errno;
        if (fcntl(fd, F_SETFL, flags) < 0) return false;
        if (r == 0) return true;
        if (saved != EINPROGRESS && saved != EINTR) {
            errno = saved;
            return false;
        }
    }
    // POLLOUT reports that the connect finished either way; SO_ERROR tells success from failure.
    struct pollfd p = {fd, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        // Set so the failure text reads as a time-out.
        errno = ETIMEDOUT;
        return false;
    }
    if (r < 0) return false;
    int so_error = 0;
    socklen_t sl = sizeof so_error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &sl) < 0) return false;
    if (so_error != 0) {
        errno = so_error;
        return false;
    }
    return true;
}

void set_io_timeout(int fd, int ms) {
    if (ms <= 0) return;
    struct timeval tv;
    // For example, 2500 ms becomes 2 s and 500000 µs, for receives and sends alike; the results
    // are not checked.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void fail_open(HTTPResponse& response, std::string detail) {
    response.status = 400;
    response.reason = "Failed to open connection";
    response.body = std::move(detail);
}

}  // namespace

namespace detail {
void set_dial_override(DialOverride hook) {
    std::lock_guard<std::mutex> lock(g_dial_mutex);
    dial_override() = std::move(hook);
}
}  // namespace detail

std::vector<std::string> proxy_exceptions_from_env() {
    const char* v = std::getenv("no_proxy");
    if (!v) v = std::getenv("NO_PROXY");
    if (!v) return {};
    return split_string(v, ',');
}

bool proxy_exception_matches(const std::vector<std::string>& items, const std::string& host) {
    for (const std::string& item : items) {
        // Besides "*", an empty item matches too, since its zero-length suffix compares equal;
        // otherwise "Example.org" matches "api.example.org", for example.
        if (item == "*") return true;
        if (item.size() <= host.size() &&
            strcasecmp(host.c_str() + (host.size() - item.size()), item.c_str()) == 0)
            return true;
    }
    return false;
}

HTTPOpener::HTTPOpener(const HTTPClientSettings& settings) : settings_(settings) {
    std::call_once(g_setup_once, process_setup);
    // May be null; start_tls() then fails every handshake.
    ctx_ = build_tls_context(settings_);
    // Set-up failures are not reported here; the queue must not leak into the
    // failure text of an unrelated later exchange on this thread.
    ERR_clear_error();
}

HTTPOpener::~HTTPOpener() {
    {
        std::lock_guard<std::mutex> lock(pool_mutex_);
        // Pooled connections close here, each freeing its TLS session and socket.
        pool_.clear();
    }
    if (ctx_) SSL_CTX_free(ctx_);
}

std::string HTTPOpener::describe() const { return "DIRECT"; }

bool HTTPOpener::proxy_exempt(const std::string& host) {
    return proxy_exception_matches(exception_list(), host);
}

std::string HTTPOpener::pool_key(const HTTPRequest& request) {
    // The port text is used as written, so "h:443" and "h:https" are separate keys even for the
    // same port.
    return request.host + ":" + (request.port.empty() ? request.scheme : request.port);
}

std::unique_ptr<Connection> HTTPOpener::take(const std::string& key) {
    for (;;) {
        std::unique_ptr<Connection> conn;
        {
            std::lock_guard<std::mutex> lock(pool_mutex_);
            // Equal keys sit in insertion order, so lower_bound yields the oldest idle connection
            // for the key.
            auto it = pool_.lower_bound(key);
            if (it == pool_.end() || it->first != key) return nullptr;
            conn = std::move(it->second);
            pool_.erase(it);
        }
        // Probe and free outside the lock: a dead connection is dropped and the
        // search goes on.
        if (!conn->unusable()) return conn;
    }
}

void HTTPOpener::put(const std::string& key, std::unique_ptr<Connection> conn) {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    pool_.emplace(key, std::move(conn));
}

std::size_t HTTPOpener::pooled() const {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    return pool_.size();
}

std::unique_ptr<Connection> HTTPOpener::dial(const std::string& host, const std::string& service,
                                             HTTPResponse& response, bool* plain) {
    detail::DialTarget target{host, service, false};
    {
        std::lock_guard<std::mutex> lock(g_dial_mutex);
        if (dial_override()) {
            detail::DialTarget t;
            // The hook's target is used only when it returns true.
            if (dial_override()(host, service, t)) target = t;
        }
    }
    if (plain) *plain = target.plain;

    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    int rc = getaddrinfo(target.host.c_str(), target.service.c_str(), &hints, &res);
    if (rc != 0) {
        const char* why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        fail_open(response, "Failed to resolve hostname " + host + ": " + why + "\n");
        return nullptr;
    }
    // step and err keep the last failure, so the text reports only the last address tried: two
    // refused addresses give "Failed to connect: Connection refused".
    const char* step = "connect";
    int err = 0;
    for (struct addrinfo* ai = res; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            step = "create socket";
            err = errno;
            continue;
        }
        if (!connect_within(fd, ai->ai_addr, ai->ai_addrlen, settings_.connect_timeout_ms)) {
            step = "connect";
            err = errno;
            ::close(fd);
            continue;
        }
        int one = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) < 0) {
            step = "turn on keepalive";
            err = errno;
            ::close(fd);
            continue;
        }
        // Probes begin after 600 idle seconds and repeat every 75 s; 8 unanswered ones, about 1200
        // s in all, drop the connection. Results go unchecked.
        int idle = 600, interval = 75, count = 8;
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
        // With a positive setting, reads and writes then fail after that long instead of blocking
        // forever.
        set_io_timeout(fd, settings_.io_timeout_ms);
        freeaddrinfo(res);
        return std::make_unique<Connection>(fd);
    }
    freeaddrinfo(res);
    fail_open(response, std::string("Failed to ") + step + ": " + std::strerror(err) + "\n");
    return nullptr;
}

bool HTTPOpener::start_tls(Connection& conn, const std::string& host) {
    if (!ctx_) return false;
    return conn.start_tls(ctx_, host, settings_.verify_peer);
}

std::unique_ptr<Connection> HTTPOpener::open(HTTPRequest& request, HTTPResponse& response) {
    // A pooled connection comes back as it was left, TLS included, and skips dialling.
    if (auto pooled = take(pool_key(request))) return pooled;
    bool plain = false;
    // Without a port the scheme name serves as the service, which the resolver maps to its port.
    auto conn = dial(request.host, request.port.empty() ? request.scheme : request.port, response, &plain);
    if (!conn) return nullptr;
    // On a failed handshake the new connection is destroyed, closing its socket.
    if (request.scheme == "https" && !plain && !start_tls(*conn, request.host)) return nullptr;
    return conn;
}

}  // namespace talvoren
