/*
 * Runs a command line of driver options followed by "--algo" groups. driver_main parses the driver
 * options, then prints usage, builds each named algo in help mode so it prints its own usage, or
 * hands over to run_algos. run_algos opens the reference and read inputs, builds the contig list
 * and creates the algos from the registry. It then runs timed phases in order: init (read filters
 * and algos), execute (traversal modes only: a sharder, a merger thread and one walker per thread)
 * and done (algo done, worker shutdown, reports, release).
 */
#include "driver/driver_main.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo_registry.h"
#include "base/coop/pool_workers.h"
#include "base/coop/thread_coop.h"
#include "base/crash_handler.h"
#include "base/exception.h"
#include "base/phase_timer.h"
#include "base/plain_message.h"
#include "base/process_probe.h"
#include "driver/driver_options.h"
#include "driver/merger.h"
#include "driver/regions.h"
#include "driver/sharder.h"
#include "driver/temp_dir.h"
#include "base/version.h"
#include "driver/walker.h"
#include "readdata/BamHandle.h"
#include "readdata/fasta_reader.h"
#include "readdata/iohandle.h"
#include "readdata/interval_list.h"
#include "readdata/read_cache.h"
#include "readdata/read_file_header.h"
#include "readdata/read_filter.h"
#include "readdata/read_group_modifier.h"

namespace talvoren {

namespace {

// Ends the process at once: no exit handlers, no destructors.
[[noreturn]] void end_now(const Exception& e) {
    fprintf(stderr, "%s\n", e.what());
    fflush(stderr);
    // quick_exit with -1 gives exit status 255 on POSIX systems.
    quick_exit(-1);
}

int print_and_fail(const Exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
}

// One algo group's words after "--algo" (the algo name first).
struct GroupWords {
    int argc;
    char** argv;
};
GroupWords words_of(const std::pair<int, int>& group, char** argv) {
    // group holds the index of its "--algo" word and one past its last word: (3, 6) gives 2 words
    // starting at argv[4].
    return {group.second - group.first - 1, argv + group.first + 1};
}

// The temporary directory when neither --temp_dir nor TALVOREN_TMPDIR names
// one: algos that write parts of their outputs need one in every run.
std::string default_temp_dir() {
    const char* base = getenv("TMPDIR");
    std::string dir = base && *base ? base : "/tmp";
    // Example: with TMPDIR unset or empty and process id 4242 the result is "/tmp/job4242".
    return dir + "/job" + std::to_string(getpid());
}

// Set-up, the phases "init", "execute" and "done", and the teardown of a run
// with at least one algo group.
int run_algos(DriverOptions& opts, const std::vector<std::pair<int, int>>& groups, char** argv) {
    std::string report = "sw version: " + std::string(version_string()) + "\n";
    if (const char* sys = system_info()) report.append(sys).append("\n");
    // The thread count appears as requested, before it is raised to at least 1 below.
    report += "threads: " + std::to_string(opts.threads) + " max " + std::to_string(number_of_processors()) + "\n";
    if (const char* tag = getenv("TALVOREN_JOB_TAG")) report.append("job tag: ").append(tag).append("\n");

    if (opts.threads < 1) opts.threads = 1;
    if (opts.tempDir.empty()) opts.tempDir = default_temp_dir();
    std::map<std::string, std::vector<std::string>> metrics;

    thread_coop pool(8, PhaseTimer::get("idle"));
    AlgoContext ctx;
    ctx.mode = opts.mode;
    ctx.pool = &pool;
    ctx.programPath = opts.programPath;
    ctx.commandLine = argv[0];
    // The algos see only the program name and the driver's own words. groups is never empty here,
    // because driver_main returns before the call when it is.
    for (int i = 1; i < groups.front().first; ++i) ctx.commandLine.append(" ").append(argv[i]);
    ctx.tempDir = opts.tempDir;

    std::unique_ptr<FAHandle> reference;
    std::vector<Contig> contigs;
    std::map<std::string, int> tids;
    // Declared after the reference: the read inputs go first.
    struct ReadInputs {
        DriverOptions& opts;
        // Runs releaseReadInputs on every return from here on, early ones included. After the
        // explicit call in the done phase, it runs a second time at scope exit. algos, declared
        // after this, is destroyed before it.
        ~ReadInputs() { releaseReadInputs(opts); }
    } readInputs{opts};
    std::vector<std::unique_ptr<Algo>> algos;
    try {
        if (!opts.reference.empty()) {
            reference.reset(new FAHandle(opts.reference.c_str()));
            opts.referenceHandle = reference.get();
            ctx.reference = reference.get();
        }
        int withoutReadCount = 0;
        if (!opts.inputs.empty()) {
            for (const std::string& input : opts.inputs)
                metrics["input file size"].push_back(std::to_string(static_cast<long long>(IOHandle::fileSize(input.c_str()))));
            for (const std::string& input : opts.inputs) {
                BAMHandle* h = BAMHandle::openFile(input.c_str(), opts.referenceHandle, true);
                opts.inputHandles.push_back(h);
                // A CRAM input whose options are rejected ends the run. Handles opened earlier
                // stay in opts.inputHandles for releaseReadInputs.
                if (h->format == "CRAM" && !h->setOptions(opts.cramReadOptions)) return 1;
                if (!h->hasReadCount()) ++withoutReadCount;
            }
            std::vector<ReadHeaderModifier*> modifiers(opts.readGroupModifiers.begin(), opts.readGroupModifiers.end());
            opts.readGroupModifiers.clear();  // the cache owns them from here on
            opts.readCache = new ReadCache(opts.inputHandles, std::move(modifiers));
            ctx.readCache = opts.readCache;
        }
        if (opts.mode != kModeNonTraversal) {
            if (reference) {
                reference->getContigs(contigs, tids);
                if (opts.readCache && opts.readCache->header->checkReference(contigs, 0) < 0) return 1;
            } else if (opts.readCache) {
                for (const Contig& c : opts.readCache->header->contigs) {
                    tids[c.name] = static_cast<int>(contigs.size());
                    contigs.push_back(c);
                }
            }
            // The no-coordinate pseudo-contig always comes last, with a tid one past the real
            // contigs: after three contigs it gets tid 3.
            tids[kNoCoor] = static_cast<int>(contigs.size());
            contigs.push_back({kNoCoor, 0, 0});
            // Against the reference a check result of 0 also fails; against the read headers only
            // a negative result does.
            if (opts.intervals && reference && opts.intervals->checkContigs(contigs) <= 0) {
                TV_PRINT_AS_IS(stderr, "The contigs in the interval list don't match the reference");
                return 1;
            }
            if (opts.intervals && !reference && opts.intervals->checkContigs(contigs) < 0) {
                TV_PRINT_AS_IS(stderr, "The contigs in the interval list don't match the bam headers");
                return 1;
            }
            // The total read count becomes a metric only when every input can report one;
            // otherwise readCountsKnown is cleared.
            if (withoutReadCount == 0)
                metrics["reads"].push_back(std::to_string(opts.readCache ? opts.readCache->totalReads() : 0));
            else
                opts.readCountsKnown = 0;
        }
        ctx.intervals = opts.intervals.get();

        report += "algo:";
        for (const auto& group : groups) {
            GroupWords w = words_of(group, argv);
            if (w.argc < 1) {
                TV_PRINT_AS_IS(stderr, "Missing algo name\n");
                return 1;
            }
            // Setting optind to 0 makes getopt start each algo's parse afresh instead of
            // continuing where the previous group stopped.
            optind = 0;
            auto it = algo_registry().find(w.argv[0]);
            if (it == algo_registry().end() || !it->second) {
                TV_PRINT_AS_IS(stderr, "Unknown algo %s\n", w.argv[0]);
                return 1;
            }
            Algo* algo = it->second->create(ctx, w.argc, w.argv);
            // A null create ends the run; the algos made so far are freed by their unique_ptrs.
            if (!algo) return 1;
            algos.emplace_back(algo);
            report += " " + algo->name;
        }
        report += "\n";
    } catch (const Exception& e) {
        return print_and_fail(e);
    }

    std::string why;
    // Every set-up failure above returns before this point, so it leaves no directory behind.
    if (!make_private_dir(opts.tempDir, why)) {
        TV_PRINT_AS_IS(stderr, "Failed to create temporary directory %s: %s\n", opts.tempDir.c_str(), why.c_str());
        return 1;
    }

    fputs(report.c_str(), stderr);
    report.clear();
    static std::atomic<int> workersRunning{0};
    workersRunning = 1;
    // Returns before this line need no stopWorkers; each later early return calls it first.
    start_pool_workers(pool, opts.threads, workersRunning);
    // Before a set-up failure returns: no worker may outlive the pool.
    auto stopWorkers = [&pool] {
        workersRunning = 0;
        pool.join();
    };

    std::vector<Algo*> algoList;
    for (auto& a : algos) algoList.push_back(a.get());

    {
        PhaseTimer::Scope timed(PhaseTimer::get("init"));
        if (opts.readCache && !opts.readFilters.empty()) {
            bool ready = true;
            for (ReadFilter* f : opts.readFilters)
                ready = f->init(opts.readCache->header, opts.referenceHandle, &pool) && ready;
            if (!ready) {
                TV_PRINT_AS_IS(stderr, "Failed to initialize some read filters\n");
                stopWorkers();
                return 1;
            }
            opts.readCache->setReadFilters(std::move(opts.readFilters));
        }
        try {
            for (Algo* a : algoList) a->init();
        } catch (const Exception& e) {
            // An exception here ends the process at once, with the workers still running.
            end_now(e);
        }
    }

    if (opts.mode == kModeTraversal || opts.mode == kModeShardedTraversal) {
        bool skip = true;
        // No-coordinate reads are skipped only when every algo ignores them.
        for (Algo* a : algoList) skip = skip && a->ignoreNoCoor();
        if (skip) opts.skipNoCoor = 1;
        const std::vector<Interval> regions = buildRegions(contigs, opts.intervals.get());
        std::vector<Shard> pieces;
        if (!buildPieces(opts.mode, regions, contigs, opts.shards, pieces)) {
            stopWorkers();
            return 1;
        }
        report += "contig: " + std::to_string(regions.size()) + " intervals " +
                  std::to_string(pieceBases(opts.mode, pieces)) + " bases\n";

        PhaseTimer::Scope timed(PhaseTimer::get("execute"));
        Sharder sharder(pieces, opts);
        Merger merger(sharder, algoList);
        std::thread mergeThread([&merger] { merger.run(); });
        std::vector<std::unique_ptr<Walker>> walkers;
        std::vector<std::future<void>> futures;
        // opts.threads is at least 1, so at least one walker runs; each gets its index i and runs
        // as a pool task.
        for (int i = 0; i < opts.threads; ++i) {
            walkers.emplace_back(new Walker(sharder, contigs, tids, opts, algoList, pool, i));
            Walker* w = walkers.back().get();
            futures.push_back(pool.submit([w] { (*w)(); }));
        }
        // Every walker task finishes before the walkers are destroyed, and the merge thread is
        // joined only after that.
        for (std::future<void>& f : futures) f.wait();
        walkers.clear();
        mergeThread.join();
    }

    {
        PhaseTimer::Scope timed(PhaseTimer::get("done"));
        try {
            for (Algo* a : algoList) a->done();
        } catch (const Exception& e) {
            end_now(e);
        }
        // The workers stop after every algo's done and before the reports, so on the normal path
        // the pool is joined once.
        stopWorkers();
        for (auto& a : algos) {
            a->report(metrics);
            a.reset();
        }
        releaseReadInputs(opts);
        // The handle in opts is cleared before the reference it points to is freed.
        opts.referenceHandle = nullptr;
        if (reference) BAMHandle::release_reference_cache(reference.get());
        reference.reset();
        opts.intervals.reset();
        // rmdir removes the temporary directory only if it is empty, and its result is not
        // checked.
        rmdir(opts.tempDir.c_str());
    }

    // Prints one line per metric in the map's sorted key order, with the values separated by
    // spaces.
    for (const auto& entry : metrics) {
        fprintf(stderr, "%s:", entry.first.c_str());
        for (const std::string& v : entry.second) fprintf(stderr, " %s", v.c_str());
        fputs("\n", stderr);
    }
    std::ostringstream timers;
    PhaseTimer::report(timers, false);
    // Everything added to the report after the banner, including the contig line, is printed last,
    // followed by the phase timers.
    report += timers.str();
    fputs(report.c_str(), stderr);
    return 0;
}

}  // namespace

int driver_main(int argc, char** argv) {
    install_crash_handlers();
    zlib_probe();

    OptionTable table;
    table.add(driver_option_entries);
    // With no arguments the driver usage is printed and the run counts as a success.
    if (argc < 2) {
        printDriverUsage(argv[0], table);
        return 0;
    }

    std::string cmdline = argv[0];
    for (int i = 1; i < argc; ++i) cmdline.append(" ").append(argv[i]);

    const std::vector<std::pair<int, int>> groups = splitAlgoGroups(argc, argv);
    DriverOptions opts;
    try {
        // Driver options end at the first group, or at the end of the command line when there is
        // no group.
        parseDriverOptions(opts, table, groups.empty() ? argc : groups.front().first, argv);
    } catch (const Exception& e) {
        // A bad driver option ends the process at once.
        end_now(e);
    }

    if (opts.mode == kModeHelp) {
        if (groups.empty()) {
            printDriverUsage(argv[0], table);
            return 0;
        }
        // In help mode an algo's constructor prints its usage instead of parsing.
        AlgoContext help;
        help.mode = kModeHelp;
        try {
            for (std::size_t g = 0; g < groups.size(); ++g) {
                if (g) fputs("\n", stderr);
                GroupWords w = words_of(groups[g], argv);
                if (w.argc < 1) {
                    TV_PRINT_AS_IS(stderr, "Missing algo name\n");
                    // In help mode a missing algo name is reported and the remaining groups still
                    // print their usage.
                    continue;
                }
                optind = 0;
                // The algo is built only for the usage it prints and is destroyed at the end of
                // this iteration.
                std::unique_ptr<Algo> algo(createAlgo(help, w.argc, w.argv));
            }
        } catch (const Exception& e) {
            return print_and_fail(e);
        }
        return 0;
    }

    if (groups.empty()) {
        TV_PRINT_AS_IS(stderr, "Please specify at least one algo.\n");
        printDriverUsage(argv[0], table);
        return 1;
    }
    fprintf(stderr, "cmdline: %s\n", cmdline.c_str());
    return run_algos(opts, groups, argv);
}

}  // namespace talvoren
