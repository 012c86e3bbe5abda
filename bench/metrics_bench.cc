// Benchmark helper for bench/metrics.sh: runs the six per-read metric algos
// (AlignmentStat, MeanQualityByCycle, QualDistribution, InsertSizeMetricAlgo,
// QualityYield, BaseDistributionByCycle) in one pass over a BAM file, shard by
// shard on THREADS threads with one engine set per thread, merges the shard
// results in shard order and writes the six metrics files into OUTDIR.
//
//   metrics_bench REF BAM THREADS OUTDIR

#include <getopt.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algo/algo_registry.h"
#include "readdata/BamHandle.h"
#include "readdata/contig.h"
#include "readdata/fasta_reader.h"
#include "readdata/interval.h"
#include "readdata/read_cache.h"

using namespace talvoren;

namespace {
// Bases per shard. For example, a 2,500,000-base contig is cut into [0,1M), [1M,2M) and [2M,2.5M).
constexpr Locus kShard = 1000000;  // bases per shard
// The order here is also each algo's engine index and the order of every shard's entry in
// `results`.
const char* const kAlgos[] = {"AlignmentStat", "MeanQualityByCycle", "QualDistribution",
                              "InsertSizeMetricAlgo", "QualityYield", "BaseDistributionByCycle"};
}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: metrics_bench REF BAM THREADS OUTDIR\n");
        return 1;
    }
    // At least one thread, even for 0 or a non-numeric argument.
    const int threads = std::max(1, atoi(argv[3]));
    try {
        FAHandle fa(argv[1]);
        std::unique_ptr<BAMHandle> input(BAMHandle::openFile(argv[2], &fa, true));
        if (!input) throw std::runtime_error(std::string("cannot open ") + argv[2]);
        std::vector<BAMHandle*> inputs{input.get()};
        ReadCache cache(inputs);
        std::vector<Contig> contigs;
        std::map<std::string, int> index;
        fa.getContigs(contigs, index);

        AlgoContext ctx;
        ctx.reference = &fa;
        ctx.readCache = &cache;
        ctx.commandLine = std::string("metrics_bench -r ") + argv[1] + " -i " + argv[2];
        std::vector<std::unique_ptr<Algo>> algos;
        for (const char* name : kAlgos) {
            std::string out = std::string(argv[4]) + "/" + name + ".txt";
            // Each algo gets the two-word group {name, output path}, so its file lands in OUTDIR.
            char* words[] = {const_cast<char*>(name), &out[0], nullptr};
            // Setting optind to 0 makes GNU getopt reinitialise, so each group's options are
            // parsed from the start.
            optind = 0;
            algos.emplace_back(createAlgo(ctx, 2, words));
            algos.back()->init();
        }

        std::vector<Interval> regions;
        for (const Contig& c : contigs) regions.push_back({c.name, 0, c.length});
        // Extra region for reads without coordinates; it becomes a single shard after all contig
        // shards.
        regions.push_back({kNoCoor, 0, 0});
        std::vector<Shard> shards;
        for (size_t r = 0; r < regions.size(); ++r) {
            if (regions[r].contig == kNoCoor) {
                // `index` equals the shard's position in `shards`, so the merge loop's order
                // matches cutting order.
                shards.push_back({kNoCoor, 0, 0, (int)r, (int)shards.size(), &regions[r]});
                continue;
            }
            // &regions[r] stays valid because `regions` is not changed after this loop.
            for (Locus b = 0; b < regions[r].end; b += kShard)
                shards.push_back({regions[r].contig, b, std::min(regions[r].end, b + kShard), (int)r,
                                  (int)shards.size(), &regions[r]});
        }

        // results[k] is filled only by the thread that took shard k, one entry per algo in kAlgos
        // order, so it needs no lock.
        std::vector<std::vector<Algo::Result*>> results(shards.size());
        std::atomic<size_t> next{0};
        std::vector<std::exception_ptr> errors(threads);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                try {
                    // Each thread uses its own reference copy and a cache clone bound to it, plus
                    // a context copy that carries the current shard.
                    FAHandle tfa(fa);
                    std::unique_ptr<ReadCache> tcache(cache.clone(&tfa));
                    AlgoContext tctx = ctx;
                    tctx.reference = &tfa;
                    tctx.readCache = tcache.get();
                    std::vector<Algo::Engine*> engines;
                    for (size_t i = 0; i < algos.size(); ++i) engines.push_back(algos[i]->createEngine(tctx, (int)i));
                    // The atomic next++ hands each shard index to exactly one thread.
                    for (size_t k; (k = next++) < shards.size();) {
                        const Shard& s = shards[k];
                        tctx.shard = s;
                        const bool noCoor = s.contig == kNoCoor;
                        tctx.contig = noCoor ? nullptr : &contigs[index.at(s.contig)];
                        tcache->setContig(s.contig);
                        // Engine init reads tctx.shard, so it must follow the assignment above.
                        for (Algo::Engine* e : engines) e->init();
                        if (noCoor) {
                            // Unmapped reads are loaded in batches of up to 100000, and every
                            // engine runs on each batch until none are left.
                            while (tcache->loadUnmapped(100000) > 0)
                                for (Algo::Engine* e : engines) e->exec_no_coor();
                        } else {
                            tcache->advance(s.start, s.end);
                            for (Algo::Engine* e : engines) e->exec(s.start, s.end);
                        }
                        // done may return null, which is still stored so results[k][i] stays
                        // aligned with algos[i].
                        for (Algo::Engine* e : engines) results[k].push_back(e->done());
                    }
                    for (size_t i = 0; i < algos.size(); ++i) algos[i]->destroyEngine(engines[i]);
                } catch (...) {
                    errors[t] = std::current_exception();
                }
            });
        }
        // All threads are joined before an error is rethrown, so none still uses the shared
        // objects; the error of the lowest-numbered failing thread wins.
        for (std::thread& th : pool) th.join();
        for (const std::exception_ptr& e : errors)
            if (e) std::rethrow_exception(e);
        // Merging happens on the main thread in shard order, after all engines are gone.
        for (size_t k = 0; k < shards.size(); ++k)
            for (size_t i = 0; i < algos.size(); ++i) algos[i]->merge(shards[k], results[k][i]);
        for (auto& a : algos) a->done();
    } catch (const std::exception& e) {
        fprintf(stderr, "metrics_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
