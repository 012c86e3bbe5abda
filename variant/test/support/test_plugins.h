#pragma once
// Plug-ins that exist only in the test program (never in driver): they prove
// that registration, option tables, --model bundles and help work for an algo
// or a read filter that the framework knows nothing about.
//
// "TestOnlyAlgo" (hidden group "_test") and the listed "ZTestOnly" and
// "aTestOnly" (group "TestOnly") create a TestOnlyAlgo. Read-filter builders:
// "TestOnlyRecordingFilter" (public) records what it was asked to create;
// "_TestOnlyThrowingFilter" (internal) throws InvalidArgument from create.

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

// Calls made to the recording filter's builder, in order: (name, params or "(null)").
std::vector<std::pair<std::string, std::string>>& recorded_filter_requests();
// Names whose usage the recording builder printed.
std::vector<std::string>& recorded_filter_usages();

}  // namespace talvoren::test
