#pragma once
// ReadWriterAlgo: writes the traversed reads into one coordinate-sorted BAM
// with its index, optionally through output filters on flags and mapping
// quality; registered as "ReadWriter" and the base of every algo that writes
// reads.
//
// Each engine writes the reads of its shard into a temporary shard body with
// the shard's index data; merge appends the bodies in shard order to the
// output and folds their index data in, without recompressing. Unplaced reads
// come last, from the "NO_COOR" shard.

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "readdata/BamWriter.h"

namespace talvoren {

class OutputHeader;
class Read;
class ReadFilter;

class ReadWriterAlgo : public Algo {
public:
    class Engine;
    class Result;

    // The "ReadWriter" algo: options, then exactly one output name.
    ReadWriterAlgo(const AlgoContext& ctx, int argc, char** argv);
    // The base of derived algos, which fill at least output and commandLine.
    ReadWriterAlgo(const AlgoContext& ctx, const char* algoName);
    ~ReadWriterAlgo() override;

    void init() override;
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx, int index) override;
    bool ignoreNoCoor() const override { return false; }
    void report(std::map<std::string, std::vector<std::string>>& metrics) override;

    // The CL of the @PG line: the driver's command line without any "--shard
    // VALUE", then " --algo" and the algo's words, the last one (the output)
    // replaced by TALVOREN_SHARDED_BAM_OUTPUT in a sharded run.
    static std::string pgCommandLine(const std::string& driverCommandLine, int argc, char** argv);
    // For owners that build the algo from other words than the user typed.
    virtual void setCommandLine(int argc, char** argv);
    // Adds the program line "talvoren-<name>"; derived algos may add more.
    virtual void updateHeader(OutputHeader& header);
    // The read when every output filter keeps it, else null (filters act as
    // predicates; a replacement they make is not used). Called from all
    // worker threads at once.
    virtual Read* filterRead(Read* read);

    bam_header_t* header = nullptr;  // output header, built in init; owned
    std::string commandLine;
    std::string output;
    std::string format;  // as given; "bam" or "cram" after init
    WriterOptions options;
    std::unique_ptr<ParallelReadWriter> writer;
    int flagMask = 0;  // extended flag bits withheld from the engines' fetches
    std::vector<ReadFilter*> outputFilters;  // owned, in command-line order

private:
    void addOutputFilter(const char* builderName, const char* filterName, const char* value);
};

class ReadWriterAlgo::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, ReadWriterAlgo& algo, ReadWriter* shardWriter);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    void exec_no_coor() override;
    Algo::Result* done() override;
    // Writes one record of the shard; negative on failure.
    virtual int write(bam1_t* record);

    std::unique_ptr<ReadWriter> shardWriter;

protected:
    // Filters and writes the reads of `reads` that start at or after `bound`.
    void writeReads(const std::list<Read*>& reads, Locus bound);
    [[noreturn]] void writeFailed();
};

// A shard's body file and index data, for the output writer's merge.
class ReadWriterAlgo::Result : public Algo::Result, public ParallelReadWriter::Result {
public:
    Result(const std::string& path, WriterDataImpl* data) : ParallelReadWriter::Result(path, data) {}
};

}  // namespace talvoren
