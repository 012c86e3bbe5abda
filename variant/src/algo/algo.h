#pragma once
// The algo plug-in interfaces: one Algo per `--algo` group of the command line,
// one Algo::Engine per algo and worker thread, one Algo::Result per algo and
// shard.
//
// Calling order for one algo: constructor (through its builder) -> init ->
// per worker thread createEngine, then per shard the engine's init, exec (one or
// more times) or exec_no_coor, done -> merge of every non-null result in merge
// order -> destroyEngine per engine -> done -> report -> destructor.
//
// init, done, report, merge and the destructor run on one thread at a time;
// createEngine and destroyEngine run on the worker threads, so an algo guards
// any state it shares with its engines.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/algo_context.h"

namespace talvoren {

class Algo {
public:
    class Engine;
    class Result;

    // Stores the context and the algo's argument group; argv[0] (the algo name
    // as typed after --algo) becomes `name`.
    Algo(const AlgoContext& ctx, int argc, char** argv);
    virtual ~Algo();
    Algo(const Algo&) = delete;
    Algo& operator=(const Algo&) = delete;

    // Checks that `modes` holds the run mode; throws RuntimeError otherwise.
    virtual void init();
    virtual void done() {}
    // Takes ownership of `result`; called in merge order on the merge thread.
    virtual void merge(const Shard& shard, Result* result) = 0;
    // `index` is the algo's position among the run's algos.
    virtual Engine* createEngine(const AlgoContext& ctx, int index) = 0;
    virtual void destroyEngine(Engine* engine);
    // False: the algo takes part in the shard of reads without coordinates.
    virtual bool ignoreNoCoor() const { return true; }
    virtual void report(std::map<std::string, std::vector<std::string>>& metrics) {}
    // The decoded text of a `--model` bundle; false means it is unusable.
    virtual bool loadModel(const std::string& data) { return true; }

    // Replaces every `--model FILE` / `--model=FILE` of the group by the
    // options the bundle carries, after checking and loading the bundle. argc
    // and argv then describe the rewritten group (pointing into modelArgv).
    // Throws InvalidArgument.
    void applyModelOption(int& argc, char**& argv);

    // Creates a new, empty, uniquely named file in `dir` from the base name of
    // `file`, keeping its last `slen` characters (for example 7 for ".vcf.gz")
    // at the end, and returns its path. Throws RuntimeError when `dir` is empty
    // or the file cannot be created: the caller's own name is never handed
    // back, since writing there could overwrite an output.
    static std::string tempfile(const std::string& dir, const std::string& file, int slen);

    std::string modelFile;              // path of the --model bundle; empty when none
    std::string modelId;                // identifier of the loaded model
    std::vector<std::string> modelParams;  // the bundle's options, split into words
    std::vector<char*> modelArgv;       // points into modelParams and the given argv
    const AlgoContext* ctx;
    std::string name;                   // begins every message the algo raises
    std::string group;                  // copied by the builder that created the algo
    int modes;                          // bit m set: the algo runs in run mode m
};

class Algo::Engine {
public:
    Engine(const AlgoContext& ctx, Algo& algo) : ctx(&ctx), algo(&algo) {}
    virtual ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Sets the read window to the current shard; engines widen it by the
    // margin of reads they need.
    virtual void init();
    virtual void exec(Locus begin, Locus end) = 0;
    // Called only when the algo does not ignore unmapped reads.
    virtual void exec_no_coor();
    // Ends the shard; null when it produced nothing to merge.
    virtual Result* done() = 0;

    // Algo::tempfile in the run's temporary directory, with "_<shard index>"
    // inserted before the last `slen` characters of `file`, so parts written
    // for different shards never collide.
    std::string tempfile(const std::string& file, int slen) const;

    const AlgoContext* ctx;
    Algo* algo;
    Locus begin = 0;  // read window of the current shard, [begin, end)
    Locus end = 0;
};

class Algo::Result {
public:
    virtual ~Result();
    // Bytes held in memory until merged; throttles the walkers.
    virtual int64_t size() const { return 1024; }
};

}  // namespace talvoren
