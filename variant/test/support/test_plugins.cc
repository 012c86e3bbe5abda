#include "support/test_plugins.h"

#include <cstdio>

#include "algo/algo_registry.h"
#include "algo/option_table.h"
#include "algo/read_filter_registry.h"
#include "base/error_catalog.h"
#include "base/exception.h"

namespace talvoren::test {

namespace {

const OptionTable::Entry kEntries[] = {
    {"count", 1, 'c', "Number of things (0 to 100)"},
    {"label", 1, 0, "A label\nspread over two lines"},
    {"flag", 0, 0, "A switch"},
    {"secret", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<TestOnlyAlgo> hidden_builder("TestOnlyAlgo", "_test");
TemplateAlgoBuilder<TestOnlyAlgo> listed_upper("ZTestOnly", "TestOnly");
TemplateAlgoBuilder<TestOnlyAlgo> listed_lower("aTestOnly", "TestOnly");

class RecordingBuilder : public ReadFilterBuilder {
public:
    RecordingBuilder() {
        category = "TestOnlyRecordingFilter";
        read_filter_registry()["TestOnlyRecordingFilter"] = this;
    }
    ReadFilter* create(const char* name, const char* params) override {
        recorded_filter_requests().emplace_back(name, params ? params : "(null)");
        return nullptr;  // as a filter that rejects its parameters
    }
    void usage(const char* name) override {
        recorded_filter_usages().push_back(name);
        fprintf(stderr, "%s option:\n\n  --read_filter %s,key=value\n\n", name, name);
    }
};
RecordingBuilder recording_builder;

class ThrowingBuilder : public ReadFilterBuilder {
public:
    ThrowingBuilder() {
        category = "__INTERNAL__";
        read_filter_registry()["_TestOnlyThrowingFilter"] = this;
    }
    ReadFilter* create(const char* name, const char*) override {
        throw InvalidArgument(TV_FORMAT_ERR("%s: refused by the test builder", name));
    }
    void usage(const char*) override {}
};
ThrowingBuilder throwing_builder;

}  // namespace

std::vector<std::pair<std::string, std::string>>& recorded_filter_requests() {
    static std::vector<std::pair<std::string, std::string>> requests;
    return requests;
}

std::vector<std::string>& recorded_filter_usages() {
    static std::vector<std::string> usages;
    return usages;
}

TestOnlyAlgo::TestOnlyAlgo(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argc, argv) {
    modes = 1 | 4;
    // applyModelOption(argc, argv);  (pending the model-file container)
    for (int i = 0; i < argc; ++i) seenArgs.push_back(argv[i]);
    OptionTable table;
    table.add(kEntries);
    if (ctx.mode == kModeHelp) {
        fprintf(stderr, "Usage for %s:\n  driver --algo %s [options] OUTPUT\n", name.c_str(), name.c_str());
        table.usage(stderr, "Options for %s:\n", name.c_str());
        return;
    }
    int longindex = -1, c;
    while ((c = table.parse(argc, argv, &longindex)) != -1) {
        if (c == 'c') {
            if (parse_int_option(optarg, 0, 100, &count) != 0)
                throw InvalidArgument(TV_FORMAT_ERR("%s: Invalid count %s", name.c_str(), optarg));
        } else if (c == 0) {
            const std::string option = table.entries()[longindex].name;
            if (option == "label") label = optarg;
            if (option == "flag") flag = true;
            if (option == "secret") secret = optarg;
        } else {
            throw InvalidArgument(TV_FORMAT_ERR("%s: Unknown option", name.c_str()));
        }
    }
    for (int i = optind; i < argc; ++i) outputs.push_back(argv[i]);
}

bool TestOnlyAlgo::loadModel(const std::string& data) {
    loadedModel = data;
    return data.find("reject") == std::string::npos;
}

}  // namespace talvoren::test
