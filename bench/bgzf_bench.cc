// Benchmark helper for bench/bgzf.sh: makes text input, and compresses or
// decompresses BGZF through the project's handles.
//
//   bgzf_bench make OUT MEGABYTES
//   bgzf_bench compress IN OUT THREADS   (THREADS > 1: asynchronous on a pool)
//   bgzf_bench decompress IN OUT

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/coop/pool_workers.h"
#include "base/coop/thread_coop.h"
#include "readdata/bgzfhandle.h"
#include "readdata/iohandle.h"

using namespace talvoren;

namespace {

// Uses the handle's own error text, or errno's when there is no handle because opening failed;
// always returns 1 so callers can return its result directly.
int fail(const char* what, IOHandle* h) {
    fprintf(stderr, "bgzf_bench: %s: %s\n", what, h ? h->strerror() : strerror(errno));
    return 1;
}

// VCF-like lines: compressible like real outputs, deterministic.
int make(const char* out, long megabytes) {
    std::unique_ptr<IOHandle> h(IOHandle::create(out, "w"));
    if (!h) return fail(out, nullptr);
    // Fixed seed: the same MEGABYTES always yields the same bytes.
    std::mt19937 rng(7);
    const char bases[] = "ACGT";
    // megabytes << 20 converts to bytes. The loop stops after the line that reaches the target, so
    // the file can run a little over it.
    long target = megabytes << 20, written = 0, pos = 10000;
    auto r = [&rng](unsigned n) { return unsigned(rng() % n); };
    char line[512];
    while (written < target) {
        // Positions grow by 1 to 300 on every line.
        pos += 1 + r(300);
        int n = snprintf(line, sizeof line,
                         "chr%u\t%ld\trs%u\t%c\t%c\t%u.%02u\tPASS\tDP=%u;AF=0.%03u\tGT:AD:DP\t0/1:%u,%u:%u\n",
                         1 + r(22), pos, r(9000000), bases[r(4)], bases[r(4)], r(3000), r(100), 10 + r(90),
                         r(1000), r(50), r(50), r(100));
        if (h->write(line, size_t(n)) != n) return fail(out, h.get());
        written += n;
    }
    return h->close() == 0 ? 0 : fail(out, h.get());
}

int compress(const char* in, const char* out, int threads) {
    std::unique_ptr<IOHandle> src(IOHandle::create(in, "r"));
    if (!src) return fail(in, nullptr);
    IOHandle* inner = IOHandle::create(out, "w");
    if (!inner) return fail(out, nullptr);
    BGZFHandle dst(inner, -1);
    thread_coop pool;
    std::atomic<int> running{1};
    // With THREADS of 1 or less, no workers start and the handle compresses on the calling thread.
    if (threads > 1) {
        start_pool_workers(pool, threads, running, 100);
        dst.set_async(&pool, nullptr, nullptr, nullptr);
    }
    std::vector<char> buf(1 << 20);
    ssize_t n;
    int status = 0;
    // Copies in 1 MiB chunks; a short write counts as failure.
    while ((n = src->read(buf.data(), buf.size())) > 0) {
        if (dst.write(buf.data(), size_t(n)) != n) {
            status = fail(out, &dst);
            break;
        }
    }
    if (n < 0) status = fail(in, src.get());
    // close runs even after an earlier failure, but its error is reported only when nothing failed
    // before.
    if (dst.close() != 0 && status == 0) status = fail(out, &dst);
    // Workers are stopped and joined only after the handle has been closed.
    running = 0;
    if (threads > 1) pool.join();
    return status;
}

// The reverse path: reads through a BGZFHandle over IN and writes the plain bytes to OUT.
int decompress(const char* in, const char* out) {
    IOHandle* inner = IOHandle::create(in, "r");
    if (!inner) return fail(in, nullptr);
    BGZFHandle src(inner, -1);
    std::unique_ptr<IOHandle> dst(IOHandle::create(out, "w"));
    if (!dst) return fail(out, nullptr);
    std::vector<char> buf(1 << 20);
    ssize_t n;
    while ((n = src.read(buf.data(), buf.size())) > 0)
        if (dst->write(buf.data(), size_t(n)) != n) return fail(out, dst.get());
    if (n < 0) return fail(in, &src);
    return dst->close() == 0 ? 0 : fail(out, dst.get());
}

}  // namespace

// Any other subcommand or argument count prints usage and exits with 2.
int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "make") == 0) return make(argv[2], atol(argv[3]));
    if (argc == 5 && strcmp(argv[1], "compress") == 0) return compress(argv[2], argv[3], atoi(argv[4]));
    if (argc == 4 && strcmp(argv[1], "decompress") == 0) return decompress(argv[2], argv[3]);
    fprintf(stderr, "usage: bgzf_bench make OUT MB | compress IN OUT THREADS | decompress IN OUT\n");
    return 2;
}
