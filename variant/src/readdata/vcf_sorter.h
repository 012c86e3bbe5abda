#pragma once
// VcfSorter: the external sort of VCF-like lines that arrive in any order into
// one coordinate-sorted, indexed VCF output.
//
// Incoming lines are spilled, unparsed, into temporary run files, one list of
// runs per contig group (groups are runs of consecutive contigs), a new run
// every `maxRecordsPerRun` lines. merge() sorts each group's runs in memory
// one at a time, merges them into one sorted group file and appends the group
// files to the output in group order. With a pool the groups are sorted as
// pool tasks while the calling thread appends them in order, so the output is
// the same with and without a pool.
//
// Lines without a tab or naming a contig outside the list are skipped and
// reported on standard error. Temporary files live in `tempDir`, or next to
// the output when it is empty; after a failure they are left in place.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "readdata/contig.h"

namespace talvoren {

class thread_coop;
class VCFHeader;
class VCFWriter;

class VcfSorter {
public:
    struct Run {
        FILE* file = nullptr;  // open while lines are appended
        std::string path;
        int32_t count = 0;     // lines written to it
    };

    // The sorted file of one group during merge().
    class Data {
    public:
        virtual ~Data();
        int32_t group = 0;
        int32_t count = 0;  // lines of the group
        std::string path;
        std::exception_ptr failure;  // a failure of the group's sort, raised when it is appended
    };

    // `contigs` (not owned) must outlive the sorter; its order is the output's.
    // At least one group.
    VcfSorter(const std::string& name, const std::vector<Contig>* contigs, const std::string& output,
              int maxRecordsPerRun, int groups);
    // Merges first when merge() has not run; a failure then ends the process.
    virtual ~VcfSorter();
    VcfSorter(const VcfSorter&) = delete;
    VcfSorter& operator=(const VcfSorter&) = delete;

    // The header written at the top of the output (a deep copy is kept).
    virtual void setHeader(const VCFHeader& h);
    // Appends every data line of `in` to the runs.
    virtual void read(FILE* in);
    // read() on the file at `path`.
    virtual void open(const char* path);
    // Sorts the runs and writes the output with its index.
    virtual void merge();
    // merge() unless done; then drops the header.
    virtual void finish();

    // A pool task: sorts the runs of d's group into d's file.
    void sortGroup(Data* d);
    // Appends d's file to the output and removes it.
    void appendGroup(VCFWriter* w, Data* d);

    std::string name;
    const std::vector<Contig>* contigs;
    std::string output;
    std::vector<std::vector<Run>> runs;  // per group; empty once merged
    std::vector<int32_t> groupOf;        // group of each contig index
    std::map<std::string, int32_t> contigIndex;
    int32_t maxRecordsPerRun;
    VCFHeader* header = nullptr;  // owned; may be null
    thread_coop* pool = nullptr;  // not owned; null: groups sorted on the calling thread
    std::string tempDir;

private:
    // Reports lines skipped so far, naming where they came from.
    void reportSkipped(const char* source);
    // The temporary directory to use: tempDir, else the output's directory.
    std::string tempDirectory() const;

    int64_t skippedLines = 0;
};

// Sorts the data lines of `inputs` into `output` in one call. The header is
// `header`, or the first input's when it is null (then an input is required).
void sortVcfFile(const std::string& name, const std::vector<Contig>& contigs, const std::vector<std::string>& inputs,
                 const char* output, const std::string& tempDir, const VCFHeader* header, thread_coop* pool);

}  // namespace talvoren
