#pragma once
// Plug-ins that exist only in the test program (never in driver): they prove
// that registration, option tables, --model bundles and help work for an algo
// or a read filter that the framework knows nothing about.
//
// "TestOnlyAlgo" (hidden group "_test") and the listed "ZTestOnly" and
// "aTestOnly" (group "TestOnly") create a TestOnlyAlgo. Read-filter builders:
// "TestOnlyRecordingFilter" (public) records what it was asked to create;
// "_TestOnlyThrowingFilter" (internal) throws InvalidArgument from create.

#include <atomic>
#include <string>
#include <vector>

#include "algo/algo.h"

namespace talvoren::test {

class TestOnlyAlgo : public Algo {
public:
    TestOnlyAlgo(const AlgoContext& ctx, int argc, char** argv);

    void merge(const Shard&, Result* result) override { delete result; }
    Engine* createEngine(const AlgoContext&, int) override { return nullptr; }
    // Refuses a model whose text holds "reject".
    bool loadModel(const std::string& data) override;

    int count = -1;                     // --count/-c, 0..100
    std::string label;                  // --label
    bool flag = false;                  // --flag
    std::string secret;                 // --secret (hidden)
    std::vector<std::string> outputs;   // operands
    std::vector<std::string> seenArgs;  // the group as the option parser saw it
    std::string loadedModel;            // text handed to loadModel
};

// Reads offered to "TestOnlyReadFilter" (hidden category "_test"), which takes
// drop=PREFIX (drops reads whose name begins with it), replace=PREFIX (replaces
// them by a copy) and fail_init=1 (its init fails).
std::atomic<long>& test_filter_applies();

// Calls made to the recording filter's builder, in order: (name, params or "(null)").
std::vector<std::pair<std::string, std::string>>& recorded_filter_requests();
// Names whose usage the recording builder printed.
std::vector<std::string>& recorded_filter_usages();

}  // namespace talvoren::test

namespace talvoren::test {

// "TestOnlyRecorder" (hidden group "_test"): writes one line per merged shard
// to its output file ("<region> <index> <contig>:<start>-<end>" followed by the
// exec windows its engine saw). Options: --no_coor (takes part in the unplaced
// reads), --throw_in init|exec|done (throws RuntimeError there), --sleep_us N
// (per exec call, to shuffle the finishing order of shards), --reads (appends
// "{name/rg@pos,...}" to each exec window: the reads that start in it, with
// their read group; and "{name/rg,...}" to each batch of unplaced reads), --margin N (widens the read
// window by N bases on both sides).
class RecorderAlgo : public Algo {
public:
    RecorderAlgo(const AlgoContext& ctx, int argc, char** argv);
    ~RecorderAlgo() override;
    void init() override;
    void done() override;
    void merge(const Shard& shard, Result* result) override;
    Engine* createEngine(const AlgoContext& ctx, int index) override;
    bool ignoreNoCoor() const override { return !noCoor; }

    std::string output;
    std::string throwIn;
    bool noCoor = false;
    int sleepMicros = 0;
    bool reads = false;
    int margin = 0;
    FILE* out = nullptr;
};

}  // namespace talvoren::test
