// Run inputs read from a local web server give what the local files give.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/BamHandle.h"
#include "readdata/bam_fixture.h"
#include "readdata/fasta_reader.h"
#include "readdata/read.h"
#include "readdata/read_cache.h"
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


// Every read of every window, as name, position and flag.
std::vector<std::string> walk(const std::string& path) {
    std::unique_ptr<BAMHandle> input(BAMHandle::openFile(path.c_str(), nullptr, true));
    EXPECT_TRUE(input) << path;
    if (!input) return {};
    std::vector<BAMHandle*> inputs = {input.get()};
    std::vector<std::string> seen;
    {
        ReadCache shared(inputs);
        std::unique_ptr<ReadCache> cache(shared.clone(nullptr));
        for (const char* contig : {"c1", "c2"}) {
            cache->setContig(contig);
            for (Locus b = 0; b < 20000; b += 1000) {
                cache->advance(b, b + 1000);
                std::list<Read*> reads;
                cache->fetch(b, b + 1000, 0, reads);
                for (const Read* r : reads)
                    seen.push_back(std::string(contig) + ":" + std::to_string(b) + " " + r->qname + " " +
                                   std::to_string(r->pos) + " " + std::to_string(r->flag));
            }
        }
    }
    return seen;
}

TEST_F(RemoteInputs, BamOverHttpReadsLikeTheLocalFile) {
    test::TempDir dir;
    std::mt19937 rng(9);
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:20000\n@SQ\tSN:c2\tLN:20000\n"
                      "@RG\tID:g\tSM:s\n";
    for (const char* contig : {"c1", "c2"}) {
        std::vector<int> starts;
        for (int i = 0; i < 3000; ++i) starts.push_back(1 + rng() % 19900);
        std::sort(starts.begin(), starts.end());
        for (size_t i = 0; i < starts.size(); ++i) {
            std::string seq;
            for (int k = 0; k < 60; ++k) seq += "ACGT"[rng() % 4];
            sam += std::string("r") + contig + "_" + std::to_string(i) + "\t" + std::to_string(rng() % 2 ? 0 : 16) +
                   "\t" + contig + "\t" + std::to_string(starts[i]) + "\t60\t60M\t*\t0\t0\t" + seq +
                   "\t*\tRG:Z:g\n";
        }
    }
    const std::string bam = dir.file("in.bam");
    test::sam_to_bam(sam, bam);
    test::samtools({"index", bam});

    FileServer server(dir.path());
    const std::vector<std::string> local = walk(bam);
    EXPECT_GE(local.size(), 6000u);
    EXPECT_EQ(walk(server.url("in.bam")), local);
}

}  // namespace
}  // namespace talvoren
