/*
 * Runs one worker thread's traversal: with its own reference copy, read-cache clone and one engine
 * per algo, it takes shards from the Sharder until none is left. A positioned shard is executed in
 * execStep-sized pieces while the cache is advanced over the engines' widened window; the NO_COOR
 * shard feeds unplaced reads in batches instead. Each shard's done() results and CPU time go to
 * Sharder::complete, which may block. Engines are destroyed before the cache clone, and the clone
 * before the reference copy.
 */
#include "driver/walker.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "algo/algo.h"
#include "base/coop/thread_coop.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "base/phase_timer.h"
#include "base/process_probe.h"
#include "driver/driver_options.h"
#include "driver/sharder.h"
#include "driver/walker_reads.h"
#include "readdata/contig.h"
#include "readdata/fasta_reader.h"
#include "readdata/interval.h"

namespace talvoren {

namespace {

// Batch size for read_cache_load_unmapped in the NO_COOR shard; batches keep loading until one
// returns 0.
constexpr int kUnmappedBatch = 100000;  // reads without coordinates loaded at a time

// "%Y-%m-%d %H:%M:%S.mmm" in local time.
std::string timestamp_now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char buf[64];
    size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

int peak_mib() { return static_cast<int>(peak_rss() / 1048576); }

// Owns the thread's engines; destroys them through their algos.
struct Engines {
    std::vector<Algo*>& algos;
    std::vector<Algo::Engine*> list;
    // Engines are paired with algos by position, so each is destroyed by the algo that created it;
    // null entries are skipped.
    ~Engines() {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]) algos[i]->destroyEngine(list[i]);
    }
};

}  // namespace

void Walker::operator()() const {
    try {
        walk();
    } catch (const Exception& e) {
        fprintf(stderr, "%s\n", e.what());
        fflush(stderr);
        // quick_exit runs no static destructors and waits for no other thread, so the first
        // failing walker ends the whole run.
        quick_exit(-1);
    }
}

void Walker::walk() const {
    static PhaseTimer* advance_timer = PhaseTimer::get("advance");
    static PhaseTimer* no_coor_timer = PhaseTimer::get("exec_no_coor");

    // The thread's own reference reader and read cache.
    std::unique_ptr<FAHandle> reference;
    ReadCache* reads = nullptr;
    // With a reference, the clone reads through this thread's copy of it; without one, a read
    // cache is required and its absence throws.
    if (options->referenceHandle) {
        reference.reset(new FAHandle(*options->referenceHandle));
        if (options->readCache) reads = clone_read_cache(options->readCache, reference.get());
    } else {
        if (options->readCache) reads = clone_read_cache(options->readCache, nullptr);
        if (!reads) throw InvalidArgument(TV_FORMAT_ERR("No read input or reference file set"));
    }
    // The clone goes first, then the reference copy it reads through.
    struct CacheOwner {
        ReadCache* cache;
        FAHandle* reference;
        // The clone is deleted before its reference is released, and `reference`, declared
        // earlier, deletes the copy only after this destructor has run.
        ~CacheOwner() {
            delete_read_cache(cache);
            if (reference) release_thread_reference(reference);
        }
    } cacheOwner{reads, reference.get()};

    AlgoContext ctx;
    ctx.mode = options->mode;
    ctx.reference = reference.get();
    ctx.readCache = reads;
    ctx.intervals = options->intervals.get();
    ctx.programPath = options->programPath;
    ctx.tempDir = options->tempDir;
    ctx.pool = pool;

    std::vector<Algo*> algoList = algos;
    Engines engines{algoList, {}};
    for (size_t i = 0; i < algoList.size(); ++i)
        engines.list.push_back(algoList[i]->createEngine(ctx, static_cast<int>(i)));
    std::vector<bool> wantsNoCoor;
    for (Algo* a : algoList) wantsNoCoor.push_back(!a->ignoreNoCoor());

    int64_t readsBefore = 0;
    while (sharder->next(ctx.shard, index)) {
        const Shard shard = ctx.shard;
        PhaseTimer::Stamp begun;
        begun.take();
        const double shardStart = progressLevel > 1 ? wall_time() : 0.0;
        const std::string stamp = timestamp_now();

        // The NO_COOR shard is recognised by its contig name; it still needs an entry in tids,
        // since the lookup below runs for every shard.
        const bool noCoor = strcmp(shard.contig, kNoCoor) == 0;
        if (reads) read_cache_set_contig(reads, shard.contig);
        const Contig& contig = (*contigs)[tids->at(shard.contig)];
        ctx.contig = &contig;
        // With skipNoCoor set, the NO_COOR shard initializes and runs no engine and is completed
        // with every result null.
        const bool runNoCoor = noCoor && options->skipNoCoor == 0;

        // Engines set up the shard and widen the read window around it.
        Locus windowBegin = shard.end, windowEnd = shard.end;
        // Each engine's begin and end after init widen the read window, which starts at shard.end:
        // engines reporting [900, 2100) on shard [1000, 2000) give a window [900, 2100).
        for (size_t i = 0; i < engines.list.size(); ++i) {
            Algo::Engine* e = engines.list[i];
            if (!e || (noCoor && (!runNoCoor || !wantsNoCoor[i]))) continue;
            e->init();
            if (!noCoor) {
                if (e->begin < windowBegin) windowBegin = e->begin;
                if (e->end > windowEnd) windowEnd = e->end;
            }
        }

        if (!noCoor && shard.start < shard.end) {
            // Contig records hold no start: every contig starts at 0.
            const Locus clippedEnd = windowEnd < contig.length ? windowEnd : contig.length;
            // Reads are loaded this far past each step's end, e.g. window end 3600 on a contig of
            // length 3550 with shard end 3500 gives a margin of 50.
            const Locus margin = clippedEnd > shard.end ? clippedEnd - shard.end : 0;
            const uint32_t step = options->execStep > 0 ? options->execStep : 1;
            for (Locus s = shard.start; s < shard.end;) {
                // Steps cover the shard exactly: shard [1000, 3500) with step 1000 runs [1000,
                // 2000), [2000, 3000), [3000, 3500).
                const Locus e = shard.end - s > step ? s + step : shard.end;
                {
                    PhaseTimer::Scope timed(advance_timer);
                    if (reads && windowBegin < e + margin) read_cache_advance(reads, windowBegin, e + margin);
                }
                for (Algo::Engine* engine : engines.list)
                    if (engine) engine->exec(s, e);
                // After each step the window start becomes the earliest engine begin, capped at
                // the clipped window end, so the next advance starts where some engine still needs
                // reads.
                windowBegin = clippedEnd;
                for (Algo::Engine* engine : engines.list)
                    if (engine && engine->begin < windowBegin) windowBegin = engine->begin;
                s = e;
            }
        } else if (runNoCoor && reads) {
            PhaseTimer::Scope timed(no_coor_timer);
            // Every engine that wants unplaced reads processes each loaded batch before the next
            // one is loaded.
            while (read_cache_load_unmapped(reads, kUnmappedBatch) > 0)
                for (size_t i = 0; i < engines.list.size(); ++i)
                    if (engines.list[i] && wantsNoCoor[i]) engines.list[i]->exec_no_coor();
        }

        std::vector<Algo::Result*> results(engines.list.size(), nullptr);
        for (size_t i = 0; i < engines.list.size(); ++i) {
            Algo::Engine* e = engines.list[i];
            if (!e || (noCoor && (!runNoCoor || !wantsNoCoor[i]))) continue;
            results[i] = e->done();
        }

        PhaseTimer::Stamp ended;
        ended.take();
        const long user = static_cast<long>(ended.user - begun.user);
        const long system = static_cast<long>(ended.sys - begun.sys);
        const int64_t loadedNow = reads ? read_cache_loaded(reads) : 0;
        // Reads loaded by this thread since the previous shard's completion; readsBefore moves on
        // only after complete returns.
        const int64_t shardReads = loadedNow - readsBefore;

        if (progressLevel > 1) {
            double received, elapsed;
            {
                std::lock_guard<std::mutex> lock(sharder->mutex);
                received = shardStart - sharder->startTime;
            }
            elapsed = wall_time() - shardStart;
            if (options->readCountsKnown)
                fprintf(stderr,
                        "%d: %s:%u-%u rcv'd at %.3f s, finished in %.3f s, %ld reads, mem = %dM, "
                        "timestamp %s\n",
                        shard.index, shard.contig, shard.start, shard.end, received, elapsed,
                        static_cast<long>(shardReads), peak_mib(), stamp.c_str());
            else
                fprintf(stderr, "%d: %s:%u-%u rcv'd at %.3f s, finished in %.3f s, mem = %dM, timestamp %s\n",
                        shard.index, shard.contig, shard.start, shard.end, received, elapsed, peak_mib(),
                        stamp.c_str());
        }

        Sharder& sh = *sharder;
        // The hook runs under the Sharder's mutex during complete, so totalBases, userMicros and
        // systemMicros are read with no other completion changing them.
        sh.complete(shard, std::move(results), user, system,
                    [&sh, &shard](int64_t before, int64_t after, size_t queued) {
                        if (progressLevel == 0 || sh.totalBases <= 0) return;
                        const int oldPct = static_cast<int>(before * 100 / sh.totalBases);
                        const int newPct = static_cast<int>(after * 100 / sh.totalBases);
                        // A line is printed only when the percentage crosses a multiple of 5: 3%
                        // to 7% prints (0 to 1), 6% to 9% does not (1 and 1).
                        if (newPct / 5 <= oldPct / 5) return;
                        const double elapsed = wall_time() - sh.startTime;
                        // Remaining time extrapolates linearly: 40 s elapsed at 20% gives 40 / 20
                        // × 80 = 160 s; newPct is at least 5 here, so it never divides by zero.
                        fprintf(stderr,
                                "progress %d%% @%s:%d, elapsed %.1fs, est remaining %.1fs, peak mem %dMB, "
                                "user %.1fs, sys %.1fs, output queue size %d\n",
                                newPct, shard.contig, static_cast<int>(shard.start + 1), elapsed,
                                elapsed / newPct * (100 - newPct), peak_mib(), sh.userMicros / 1e6,
                                sh.systemMicros / 1e6, static_cast<int>(queued));
                    });
        pool->run(0);
        readsBefore = loadedNow;
    }
}

}  // namespace talvoren
