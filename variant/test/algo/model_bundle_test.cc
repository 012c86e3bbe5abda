// --model bundles spliced into an algo's group, seen through the test-only algo.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/model_file.h"
#include "support/test_plugins.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using Words = std::vector<std::string>;

class ModelBundle : public ::testing::Test {
protected:
    // Writes a bundle whose text is `json` and returns its path.
    std::string bundle(const std::string& name, const std::string& json) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(save_model_data(path, "# test bundle\n", json));
        return path;
    }

    // Builds the test algo from `group` (algo name first) in traversal mode.
    std::unique_ptr<test::TestOnlyAlgo> build(Words group) {
        std::vector<char*> argv;
        for (std::string& w : group) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        kept.push_back(std::move(group));  // the algo may point into its group
        return std::make_unique<test::TestOnlyAlgo>(ctx, static_cast<int>(argv.size()) - 1, argv.data());
    }

    std::string error_of(Words group) {
        try {
            test::CaptureFd err(2);  // the container prints its own reason
            build(std::move(group));
        } catch (const InvalidArgument& e) {
            return e.what();
        }
        return "(accepted)";
    }

    test::TempDir dir;
    AlgoContext ctx;
    std::vector<Words> kept;
};

TEST_F(ModelBundle, WithoutModelTheGroupIsUnchanged) {
    auto algo = build({"TestOnlyAlgo", "-c", "4", "out"});
    EXPECT_EQ(algo->seenArgs, (Words{"TestOnlyAlgo", "-c", "4", "out"}));
    EXPECT_EQ(algo->modelFile, "");
    EXPECT_EQ(algo->modelId, "");
    EXPECT_TRUE(algo->modelParams.empty());
    EXPECT_EQ(algo->loadedModel, "");
}

TEST_F(ModelBundle, OptionsTakeThePlaceOfTheModelOption) {
    const std::string text = R"({"algo_name": "TestOnlyAlgo", "model_ID": "m-7", "algo_param": "--label L -c 3"})";
    const std::string path = bundle("b.model", text);
    auto algo = build({"TestOnlyAlgo", "-c", "1", "--model", path, "--flag", "out"});
    EXPECT_EQ(algo->seenArgs, (Words{"TestOnlyAlgo", "-c", "1", "--label", "L", "-c", "3", "--flag", "out"}));
    EXPECT_EQ(algo->count, 3);  // the bundle's value comes after the one typed before --model
    EXPECT_EQ(algo->label, "L");
    EXPECT_TRUE(algo->flag);
    EXPECT_EQ(algo->outputs, Words{"out"});
    EXPECT_EQ(algo->modelFile, path);
    EXPECT_EQ(algo->modelId, "m-7");
    EXPECT_EQ(algo->loadedModel, text);

    // An option typed after --model wins; every later --model gives way to the
    // same words without its file being read.
    auto again = build({"TestOnlyAlgo", "--model=" + path, "-c", "9", "--model", dir.file("never-read")});
    EXPECT_EQ(again->seenArgs, (Words{"TestOnlyAlgo", "--label", "L", "-c", "3", "-c", "9", "--label", "L", "-c", "3"}));
    EXPECT_EQ(again->count, 3);
}

TEST_F(ModelBundle, WordsAndKeys) {
    struct Case {
        std::string json;
        Words seen;  // the group after splicing into {TestOnlyAlgo, --model, FILE, out}
        std::string id;
    };
    const Case cases[] = {
        {R"({"AlgoName": "TestOnlyAlgo", "StencilID": "s1", "AlgoParams": "--flag"})",
         {"TestOnlyAlgo", "--flag", "out"}, "s1"},
        {R"({"algo_name": "TestOnlyAlgo", "AlgoName": "Other", "model_ID": "a", "StencilID": "b"})",
         {"TestOnlyAlgo", "out"}, "a"},
        {R"({"algo_param": "\t--label\ta b"})", {"TestOnlyAlgo", "--label", "a b", "out"}, ""},
        {R"({"algo_param": "--label  x"})", {"TestOnlyAlgo", "--label", "", "x", "out"}, ""},
        {R"({"algo_param": ""})", {"TestOnlyAlgo", "", "out"}, ""},
        {R"([1, 2])", {"TestOnlyAlgo", "out"}, ""},  // not an object: no keys
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = bundle("m" + std::to_string(n++), c.json);
        auto algo = build({"TestOnlyAlgo", "--model", path, "out"});
        EXPECT_EQ(algo->seenArgs, c.seen) << c.json;
        EXPECT_EQ(algo->modelId, c.id) << c.json;
    }
}

TEST_F(ModelBundle, BadBundlesAreInvalidArguments) {
    struct Case {
        std::string json;  // empty: no file is written
        std::string error;  // "{file}" stands for the bundle's path
    };
    const Case cases[] = {
        {R"({"algo_name": "Other"})", "Error: TestOnlyAlgo: Incompatible model file {file}"},
        {R"({"algo_name": 5})", "Error: TestOnlyAlgo: Incompatible model file {file}"},
        {R"({"algo_name": "TestOnlyAlgo", "model_ID": 5})",
         "Error: TestOnlyAlgo: Invalid model file {file}: [json.exception.type_error.302] type must be string, but is number"},
        {R"({"algo_param": ["-c", "1"]})",
         "Error: TestOnlyAlgo: Invalid model file {file}: [json.exception.type_error.302] type must be string, but is array"},
        {R"({"reject": true})", "Error: TestOnlyAlgo: Error loading model file {file}"},
        {"not json", "Error: TestOnlyAlgo: Invalid model file {file}: [json.exception.parse_error.101]"},
        {"", "Error: TestOnlyAlgo: Failed to load from model file {file}"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.file("bad" + std::to_string(n++));
        if (!c.json.empty()) bundle("bad" + std::to_string(n - 1), c.json);
        std::string expect = c.error;
        expect.replace(expect.find("{file}"), 6, path);
        const std::string error = error_of({"TestOnlyAlgo", "--model", path});
        EXPECT_EQ(error.substr(0, expect.size()), expect) << c.json;
    }
    EXPECT_EQ(error_of({"TestOnlyAlgo", "--model="}), "Error: TestOnlyAlgo: Failed to load from model file ");
    EXPECT_EQ(error_of({"TestOnlyAlgo", "-c", "1", "--model"}), "Error: TestOnlyAlgo: Missing model file name");
}

}  // namespace
}  // namespace talvoren
