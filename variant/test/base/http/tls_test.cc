// TLS against a local server with self-signed certificates: refused by
// default, accepted once the certificate is trusted, refused when the name
// does not match. The server presents the certificate for "localhost" only to
// a client that names "localhost" in its hello (server name indication), and
// one for another name to every other client.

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
    // `cert2` is presented to clients that ask for "localhost".
    TLSServer(const std::string& cert, const std::string& key, const std::string& cert2, const std::string& key2) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            ::close(out[0]);
            execl("/usr/bin/openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(),
                  "-key", key.c_str(), "-servername", "localhost", "-cert2", cert2.c_str(), "-key2", key2.c_str(),
                  "-www", static_cast<char*>(nullptr));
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
    // Makes a self-signed certificate for `name`; returns its DER bytes.
    auto make_cert = [&](const std::string& stem, const std::string& name) {
        auto made = test::run_command({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", dir.file(stem + ".key"),
                                       "-out", dir.file(stem + ".pem"), "-days", "2", "-subj", "/CN=" + name,
                                       "-addext", "subjectAltName=DNS:" + name});
        EXPECT_EQ(made.status, 0) << made.err;
        auto der = test::run_command({"/usr/bin/openssl", "x509", "-in", dir.file(stem + ".pem"), "-outform", "DER",
                                      "-out", dir.file(stem + ".der")});
        EXPECT_EQ(der.status, 0) << der.err;
        return test::read_file(dir.file(stem + ".der"));
    };
    const std::vector<std::string> trusted{make_cert("other", "other.test"), make_cert("local", "localhost")};
    const std::vector<std::string> other{"not a certificate"};

    TLSServer server(dir.file("other.pem"), dir.file("other.key"), dir.file("local.pem"), dir.file("local.key"));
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
