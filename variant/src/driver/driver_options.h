#pragma once
// The driver's command line: the driver options before the first "--algo",
// then one group per "--algo". This module cuts the groups, parses the driver
// options into the run's DriverOptions record, decides the run mode, and owns
// the driver's usage text and the dispatch of --help topics.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "algo/option_table.h"
#include "readdata/interval.h"
#include "readdata/interval_list.h"

namespace talvoren {

class FAHandle;
class BAMHandle;
class ReadCache;
class ReadFilter;
class ReadGroupModifier;

// The run's options and, once main has opened them, its handles. Owned by main
// for the whole run; the handles are owned through this record and deleted by
// main's teardown.
struct DriverOptions {
    std::string reference;
    std::vector<std::string> inputs;          // in command-line order
    int mode = -1;                            // RunMode; set by the parser
    uint32_t shardSize = 1000000;             // bases per shard
    uint32_t execStep = 1000;                 // bases per exec step within a shard
    int traverseGroupRefLen = 1;
    int traverseGroupRefGap = 1;
    int intraStealPolicy = 1;                 // first 0, last 1, random 2
    int interStealPolicy = 2;                 // least 0, most 1, random 2
    std::unique_ptr<IntervalList> intervals;  // created at the first --interval
    std::map<std::string, std::vector<Interval>> shards;  // --shard regions per contig
    int threads = -1;                         // -1: choose
    int schedulerCapacity = 1000000;          // finished shards waiting for the merge
    int64_t schedulerMemoryCapacity = 6442450944LL;  // result bytes waiting for the merge
    int readCountsKnown = 1;
    int skipNoCoor = 0;
    FAHandle* referenceHandle = nullptr;
    std::vector<BAMHandle*> inputHandles;
    ReadCache* readCache = nullptr;
    std::vector<ReadFilter*> readFilters;     // --qual_cal and --read_filter, in order; owned until
                                              // handed to the read cache
    std::vector<ReadGroupModifier*> readGroupModifiers;  // --replace_rg; owned until handed to the read cache
    std::map<std::string, std::string> cramReadOptions;
    std::string tempDir;                      // "/job<pid>" appended when not empty
    std::string programPath;
};

// Deletes the read cache, the input handles, and the read filters and
// read-group modifiers still held; the reference handle is not touched.
void releaseReadInputs(DriverOptions& opts);

// Progress output: 0 none, 1 progress lines (default), 2 or more also one line per shard.
extern int progressLevel;

// The driver's 24 option entries, null-terminated.
extern const OptionTable::Entry driver_option_entries[];

// The algo groups in order as (index of its "--algo", end index); a group opens
// at every argument that is exactly "--algo".
std::vector<std::pair<int, int>> splitAlgoGroups(int argc, char** argv);

// Parses the driver part (argc = index of the first "--algo", or all) into
// `opts`. Returns nothing when the run goes on, otherwise the status the
// process must end with (after its output: the version, the catalog, a help
// topic, or an error message). Exceptions of the filters' and modifiers'
// builders pass through.
std::optional<int> readDriverOptions(DriverOptions& opts, OptionTable& table, int argc, char** argv);

// readDriverOptions, ending the process (exit) whenever the run does not go on.
void parseDriverOptions(DriverOptions& opts, OptionTable& table, int argc, char** argv);

// Processors the system reports online (0 when it cannot tell).
int number_of_processors();

// The usage text, on standard error.
void printDriverUsage(const char* program, const OptionTable& table);

}  // namespace talvoren
