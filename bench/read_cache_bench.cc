// Benchmark helper for bench/read_cache.sh: walks every read of a BAM file
// through the region read cache, shard by shard on THREADS threads (each with
// its own clone of the cache), in windows of WINDOW bases, then loads the
// reads without coordinate in batches. Prints the number of reads seen (each
// counted once, in the window where it starts), which must equal
// `samtools view -c`.
//
//   read_cache_bench BAM THREADS [WINDOW]

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "readdata/BamHandle.h"
#include "readdata/read_cache.h"
#include "readdata/read_file_header.h"

using namespace talvoren;

namespace {

constexpr Locus kShard = 4000000;  // bases per shard

struct Shard {
    int contig;
    Locus begin, end;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: read_cache_bench BAM THREADS [WINDOW]\n");
        return 1;
    }
    const int threads = std::max(1, atoi(argv[2]));
    const Locus window = argc > 3 ? Locus(atol(argv[3])) : 10000;
    try {
        std::unique_ptr<BAMHandle> input(BAMHandle::openFile(argv[1], nullptr, true));
        std::vector<BAMHandle*> inputs{input.get()};
        std::unique_ptr<ReadCache> shared(new ReadCache(inputs));
        std::vector<Shard> shards;
        const auto& contigs = shared->header->contigs;
        for (int c = 0; c < int(contigs.size()); ++c)
            for (Locus b = 0; b < contigs[c].length; b += kShard)
                shards.push_back({c, b, std::min<Locus>(contigs[c].length, b + kShard)});
        // One more task: the reads without coordinate.
        const size_t tasks = shards.size() + 1;
        std::atomic<size_t> next{0};
        std::vector<long> counts(threads, 0);
        std::vector<std::exception_ptr> errors(threads);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                try {
                    std::unique_ptr<ReadCache> cache(shared->clone(nullptr));
                    std::list<Read*> out;
                    for (size_t k; (k = next++) < tasks;) {
                        if (k == shards.size()) {
                            cache->setContig("NO_COOR");
                            while (int n = cache->loadUnmapped(100000)) counts[t] += n;
                            continue;
                        }
                        const Shard& s = shards[k];
                        cache->setContig(contigs[s.contig].name);
                        for (Locus b = s.begin; b < s.end; b += window) {
                            const Locus e = std::min(s.end, b + window);
                            cache->advance(b, e);
                            out.clear();
                            cache->fetch(b, e, 0, out);
                            for (const Read* r : out) counts[t] += r->pos >= b;
                        }
                    }
                } catch (...) {
                    errors[t] = std::current_exception();
                }
            });
        }
        for (std::thread& th : pool) th.join();
        for (const std::exception_ptr& e : errors)
            if (e) std::rethrow_exception(e);
        long total = 0;
        for (long c : counts) total += c;
        printf("%ld\n", total);
    } catch (const std::exception& e) {
        fprintf(stderr, "read_cache_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
