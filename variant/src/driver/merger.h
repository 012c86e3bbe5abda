#pragma once
// The merge thread of the phase "execute": takes finished shards from the
// Sharder strictly in merge order and hands every result to its algo's
// `merge`, so outputs are written in genome order whatever the thread count.

#include <vector>

namespace talvoren {

class Algo;
class Sharder;

class Merger {
public:
    Merger(Sharder& sharder, std::vector<Algo*> algos) : sharder(&sharder), algos(std::move(algos)) {}

    // The thread body: raises the thread's priority in the task pool, then
    // merges. An Exception is printed and ends the process at once (status 255).
    void run();
    // The merge loop; returns once every shard has been merged.
    void operator()();

    Sharder* sharder;
    std::vector<Algo*> algos;  // not owned; command-line order
};

}  // namespace talvoren
