#pragma once
// The run context every algo and engine receives, and the shard record.
//
// Positions (Locus) are 0-based on one contig; ends are exclusive.

#include <cstdint>
#include <string>

namespace talvoren {

class FAHandle;
class ReadCache;
class IntervalList;
class thread_coop;
struct Contig;
struct Interval;

using Locus = uint32_t;

// Run modes. The values are part of the interface: algos compare them and
// `Algo::init` reports unsupported ones by name.
enum RunMode : int {
    kModeTraversal = 0,
    kModeShardedTraversal = 1,
    kModeNonTraversal = 2,
    kModeHelp = 31,
};

// The name of a run mode ("traversal", "sharded traversal", "non-traversal"),
// or null for any other value.
const char* run_mode_name(int mode);

// One unit of traversal, copied by value. Merge order is ascending
// (region, index), both compared as signed integers.
struct Shard {
    const char* contig = nullptr;       // name; shards of one contig share the pointer
    Locus start = 0;
    Locus end = 0;                      // equal to start for an empty shard
    int region = 0;                     // index of the region it was cut from
    int index = 0;                      // number in cutting order; used in temp-file names
    const Interval* interval = nullptr; // the region's record
};

// `main` owns the run's context (no shard); each walker owns a copy for its
// thread with its own reference and read cache and the shard being processed.
// Nothing here is owned by the context.
struct AlgoContext {
    int mode = kModeTraversal;
    Shard shard;
    const Contig* contig = nullptr;    // record of shard.contig
    FAHandle* reference = nullptr;
    ReadCache* readCache = nullptr;
    IntervalList* intervals = nullptr;
    std::string programPath;
    // The driver's part of the command line: argv[0], then each word before
    // the first --algo, each preceded by one blank. Goes into @PG lines.
    std::string commandLine;
    std::string tempDir;
    thread_coop* pool = nullptr;
};

}  // namespace talvoren
