// Run inputs read from a local web server give what the local files give.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "readdata/fasta_reader.h"
#include "support/loopback_server.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Serves files of a directory by path, with HEAD and ranged GET.
class FileServer {
public:
    explicit FileServer(std::string dir) : dir_(std::move(dir)) {}
    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + server_.port_text() + "/" + name;
    }

private:
    std::string reply(const test::WireRequest& r) const {
        std::string data;
        try {
            data = test::read_file(dir_ + r.target);
        } catch (const std::exception&) {
            return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        }
        if (r.method == "HEAD")
            return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) + "\r\n\r\n";
        long long first = 0, last = -1;
        auto range = r.headers.find("range");
        if (range == r.headers.end() ||
            std::sscanf(range->second.c_str(), "bytes=%lld-%lld", &first, &last) != 2)
            return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) + "\r\n\r\n" + data;
        if (last >= static_cast<long long>(data.size())) last = static_cast<long long>(data.size()) - 1;
        std::string body = data.substr(first, last - first + 1);
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
               std::to_string(last) + "/" + std::to_string(data.size()) +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    std::string dir_;
    test::LoopbackServer server_{[this](int fd) {
        test::WireRequest r;
        while (test::read_wire_request(fd, r))
            if (!test::write_all(fd, reply(r))) return;
    }};
};

class RemoteInputs : public testing::Test {
protected:
    void SetUp() override {
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
    }
};

TEST_F(RemoteInputs, ReferenceOverHttpFetchesLikeTheLocalFile) {
    test::TempDir dir;
    std::mt19937 rng(5);
    std::string fasta;
    std::vector<std::pair<std::string, uint32_t>> contigs = {{"c1", 250000}, {"c2", 70001}};
    for (auto& [name, len] : contigs) {
        fasta += ">" + name + " description\n";
        for (uint32_t i = 0; i < len; ++i) {
            fasta += "ACGTacgtN"[rng() % 9];
            if (i % 60 == 59 || i + 1 == len) fasta += '\n';
        }
    }
    test::write_file(dir.file("ref.fa"), fasta);
    auto made = test::run_command({"/usr/bin/samtools", "faidx", dir.file("ref.fa")});
    ASSERT_EQ(made.status, 0) << made.err;

    FileServer server(dir.path());
    FAHandle local(dir.file("ref.fa").c_str());
    FAHandle remote(server.url("ref.fa").c_str());
    std::vector<char> a(20000), b(20000);
    for (int i = 0; i < 50; ++i) {
        const auto& [name, len] = contigs[rng() % contigs.size()];
        uint32_t start = rng() % len, end = start + rng() % 20000;
        int na = local.fetch(name.c_str(), start, end, a.data());
        int nb = remote.fetch(name.c_str(), start, end, b.data());
        ASSERT_EQ(na, nb) << name << ":" << start << "-" << end;
        ASSERT_GE(na, 0);
        EXPECT_EQ(std::string(a.data(), na), std::string(b.data(), nb));
    }
}

}  // namespace
}  // namespace talvoren
