#pragma once
// The frame of the per-read metric algos. An algo derived from ReadMetricsAlgo
// owns accumulators (ReadMetrics), each made by a factory (ReadMetricsFactory)
// that holds the accumulator's settings. Every engine makes fresh accumulators
// per shard and feeds them every read that starts in the shard; the shard's
// accumulators travel in a ReadMetricsAlgo::Result to the collector, which adds
// them into the algo's own in shard order; at the end the algo writes every
// accumulator's tables into one metrics file:
//
//   #TalvorenCommandLine: <driver command line> --algo <algo arguments>
//   <title>\n<rows, one per line>\n\n      (per accumulator, per table)
//
// Positions are 0-based on the current contig.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/option_table.h"

namespace talvoren {

class BAMRead;
class IOHandle;
class Read;

// One accumulator. Two accumulators made by the same factory always have the
// same type, so merge casts its argument to its own type.
class ReadMetrics {
public:
    virtual ~ReadMetrics() = default;
    // Counts one read. `ref` holds the upper-case reference bases from
    // refBegin on and reaches at least the end of every read of the batch
    // (NUL where the reference has nothing).
    virtual void handleRead(const BAMRead* read, const std::string& ref, Locus refBegin) = 0;
    // The form the engine calls; `mate` is the overlapping mate in the same
    // window, or null. The default ignores the mate.
    virtual void handleRead(const BAMRead* read, const BAMRead* mate, const std::string& ref,
                            Locus refBegin) {
        handleRead(read, ref, refBegin);
    }
    virtual void merge(const ReadMetrics* other) = 0;
    virtual void reset() = 0;
    // Computes the derived values; called once, on the algo's accumulator, before output.
    virtual void finalize() = 0;
    // Number of output tables.
    virtual int nType() const = 0;
    // One header line per table, without line end.
    virtual void getTitles(std::vector<std::string>& titles) const = 0;
    // The rows of every table, without line ends.
    virtual void getTextOutputs(std::vector<std::vector<std::string>>& lines) const = 0;
    // Reads accumulated; each accumulator says which.
    virtual int64_t count() const = 0;
    // True for accumulators that override the four-argument handleRead and
    // read the mate. Pairing mates costs a hash of every read name of the
    // window, so the engine pairs them only when some accumulator wants them.
    virtual bool usesMate() const { return false; }
};

// Makes empty accumulators that point to its settings: a factory outlives
// every accumulator it made.
class ReadMetricsFactory {
public:
    virtual ~ReadMetricsFactory() = default;
    virtual ReadMetrics* create() const = 0;
};

class ReadMetricsAlgo : public Algo {
public:
    class Engine;
    class Result;

    // The read status bit of malformed reads, which are never fetched.
    static constexpr int kMalformed = 0x20000;

    // The first step of every metric algo's constructor: traversal only, no
    // file, no accumulator.
    ReadMetricsAlgo(const AlgoContext& ctx, int argc, char** argv);
    ~ReadMetricsAlgo() override;

    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx, int index) override;
    bool ignoreNoCoor() const override { return false; }
    virtual void mergeMetrics(Algo::Result* result);

    std::string outputPath;
    std::unique_ptr<IOHandle> outputFile;  // null until set-up opens it, and in help mode
    std::vector<ReadMetrics*> metrics;     // owned; one per factory, in factory order
    std::vector<ReadMetricsFactory*> factories;  // owned; deleted after the accumulators
    int readFlagMask = kMalformed;

protected:
    // Set-up steps shared by the metric algos, called by their constructors in
    // this order.
    //
    // In help mode: adds the help bit, prints `usage` (both "%s" filled with
    // the algo name) and "Options for %s:\n" with the option list; true means
    // the constructor stops here.
    bool helpMode(const OptionTable& table, const char* usage);
    // "#TalvorenCommandLine: " + driver command line + " --algo" + " arg" per
    // argument; `quoteEmpty` writes an empty argument as ''.
    std::string headerLine(int argc, char** argv, bool quoteEmpty) const;
    // The positional arguments (from optind on) must be exactly one output;
    // the reference and a read input must be there; opens the output and
    // writes the header line. Throws InvalidArgument.
    void openOutput(int argc, char** argv, const std::string& header);
    // The name of the table's next option on the command line (its value in
    // optarg), or null once the options end; anything not in the table throws
    // InvalidArgument "<name>: unknown option".
    const char* nextOption(OptionTable& table, int argc, char** argv) const;
    // The value of a true/false option; anything else throws InvalidArgument.
    bool boolValue(const char* option, const char* text) const;
    // Takes the factory and makes the algo-level accumulator from it.
    void addFactory(ReadMetricsFactory* factory);
};

class ReadMetricsAlgo::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, ReadMetricsAlgo& algo);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    void exec_no_coor() override;
    Algo::Result* done() override;
    // Feeds the reads that start at `from` or later to every accumulator with
    // the reference of [from, refEnd); `end` is the end of the range.
    virtual void processReads(std::list<Read*>& reads, Locus from, Locus end, Locus refEnd);

    std::vector<ReadMetrics*> metrics;  // this shard's, handed over by done
    std::map<const Read*, const Read*> mates;  // overlapping mates of the current window
    const std::vector<ReadMetricsFactory*>* factories;

protected:
    int readFlagMask;
    // Reused per range: no allocation per read in steady state.
    std::list<Read*> fetched_, pairs_;
    std::string ref_;
    bool pairMates_ = false;  // some accumulator of this shard reads mates
};

class ReadMetricsAlgo::Result : public Algo::Result {
public:
    ~Result() override;
    std::vector<ReadMetrics*> metrics;  // owned, in factory order
};

// Median of a histogram keyed by value: the mean of the first keys at which the
// running count reaches ceil(N/2) and floor(N/2) + 1; 0 when it is empty.
template <class Map>
double histogramMedian(const Map& hist) {
    int64_t n = 0;
    for (const auto& kv : hist) n += kv.second;
    if (n == 0) return 0;
    const int64_t lowAt = (n + 1) / 2, highAt = n / 2 + 1;
    double low = 0, high = 0;
    bool haveLow = false;
    int64_t run = 0;
    for (const auto& kv : hist) {
        run += kv.second;
        if (!haveLow && run >= lowAt) {
            low = static_cast<double>(kv.first);
            haveLow = true;
        }
        if (run >= highAt) {
            high = static_cast<double>(kv.first);
            break;
        }
    }
    return (low + high) * 0.5;
}

// Whether a base letter is a no-call: '.', 'n' or 'N'.
inline bool isNoCall(uint8_t b) { return b == '.' || b == 'n' || b == 'N'; }

}  // namespace talvoren
