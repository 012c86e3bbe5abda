#pragma once
// The per-thread traversal task of the phase "execute": one walker per worker
// thread takes shards from the Sharder until none is left, runs one engine per
// algo over each shard and hands the shard's results back for the merge.

#include <map>
#include <string>
#include <vector>

namespace talvoren {

class Algo;
class Sharder;
class thread_coop;
struct Contig;
struct DriverOptions;

class Walker {
public:
    Walker(Sharder& sharder, const std::vector<Contig>& contigs, const std::map<std::string, int>& tids,
           const DriverOptions& options, std::vector<Algo*> algos, thread_coop& pool, int index)
        : sharder(&sharder), contigs(&contigs), tids(&tids), options(&options), algos(std::move(algos)),
          pool(&pool), index(index) {}

    // The traversal; returns when the Sharder has no shard left. Throws
    // Exception (from engines, the read cache, or for a run without inputs).
    void walk() const;
    // The pool task: walk(); an Exception is printed and ends the process at
    // once with status 255.
    void operator()() const;

    Sharder* sharder;
    const std::vector<Contig>* contigs;
    const std::map<std::string, int>* tids;
    const DriverOptions* options;
    std::vector<Algo*> algos;  // not owned; command-line order
    thread_coop* pool;
    int index;
};

}  // namespace talvoren
