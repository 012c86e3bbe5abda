// TLS against a local server with a self-signed certificate for "localhost":
// refused by default, accepted once that certificate is trusted, and refused
// again when the name does not match.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/http/http_client.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// `openssl s_server` answering GET requests with a status page, until killed.
class TLSServer {
public:
    TLSServer(const std::string& cert, const std::string& key) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            ::close(out[0]);
            execl("/usr/bin/openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(),
                  "-key", key.c_str(), "-www", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(out[1]);
        // It announces the port it took: "ACCEPT 127.0.0.1:<port>".
        FILE* f = fdopen(out[0], "r");
        char line[256];
        while (f && std::fgets(line, sizeof line, f)) {
            std::string s = line;
            if (s.compare(0, 7, "ACCEPT ") == 0) {
                port_ = std::atoi(s.substr(s.rfind(':') + 1).c_str());
                break;
            }
        }
        out_ = f;
    }
    ~TLSServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) std::fclose(out_);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    FILE* out_ = nullptr;
};

TEST(TLS, VerifiesThePeerAndItsName) {
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    test::TempDir dir;
    std::string cert = dir.file("cert.pem"), key = dir.file("key.pem"), der = dir.file("cert.der");
    auto made = test::run_command({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                                   "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
    ASSERT_EQ(made.status, 0) << made.err;
    auto converted = test::run_command({"/usr/bin/openssl", "x509", "-in", cert, "-outform", "DER", "-out", der});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const std::vector<std::string> trusted{test::read_file(der)};
    const std::vector<std::string> other{"not a certificate"};

    TLSServer server(cert, key);
    ASSERT_GT(server.port(), 0);

    struct Case {
        const char* name;
        const std::vector<std::string>* roots;
        bool verify;
        const char* host;
        bool ok;
    } cases[] = {
        {"system trust store", nullptr, true, "localhost", false},
        {"trusted certificate", &trusted, true, "localhost", true},
        {"name mismatch", &trusted, true, "127.0.0.1", false},
        {"other roots", &other, true, "localhost", false},
        {"verification off", nullptr, false, "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPClientSettings settings;
        settings.roots = c.roots;
        settings.verify_peer = c.verify;
        HTTPClient client(settings);
        HTTPAuth auth;
        HTTPRequest req;
        req.set_url(std::string("https://") + c.host + ":" + std::to_string(server.port()) + "/");
        HTTPResponse resp;
        EXPECT_EQ(client.request(req, resp, auth), c.ok) << resp.reason << ": " << resp.body;
        if (c.ok) {
            EXPECT_EQ(resp.status, 200);
        } else {
            EXPECT_EQ(resp.status, 400);
            EXPECT_EQ(resp.reason, "Failed to open connection");
            EXPECT_NE(resp.body.find("certificate verify failed"), std::string::npos) << resp.body;
        }
    }
}

}  // namespace
}  // namespace talvoren
