// The `--model` option of an algo group: a model bundle is a model-file
// container whose text is a JSON object naming the algo it was made for, the
// model's identifier and the algo options that belong to the model. The options
// take the place of the `--model` option in the group, so the algo's own parser
// sees them as if they had been typed there.

#include <cstring>

#include <nlohmann/json.hpp>

#include "algo/algo.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "base/http/url_text.h"
#include "readdata/model_file.h"

namespace talvoren {

namespace {

// The value under `first`, else under `second`; null when the document is not
// an object or has neither key.
const nlohmann::json* bundle_value(const nlohmann::json& doc, const char* first, const char* second) {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find(first);
    if (it == doc.end()) it = doc.find(second);
    return it == doc.end() ? nullptr : &*it;
}

// Words of the bundle's option text. The separator is a blank, unless the first
// byte is a control character or a byte of 128 or more (signed value 31 or
// less): then that byte separates and is dropped. Every separator cuts, so two
// in a row give an empty word and an empty text gives one empty word.
std::vector<std::string> option_words(std::string text) {
    char sep = ' ';
    if (!text.empty() && static_cast<signed char>(text[0]) <= 31) {
        sep = text[0];
        text.erase(0, 1);
    }
    return split_string(text, sep);
}

bool is_model_word(const char* arg) { return strcmp(arg, "--model") == 0; }
bool is_model_assignment(const char* arg) { return strncmp(arg, "--model=", 8) == 0; }

}  // namespace

void Algo::applyModelOption(int& argc, char**& argv) {
    std::string file;
    int found = -1;
    for (int i = 0; i < argc && found < 0; ++i) {
        if (is_model_word(argv[i])) {
            if (i + 1 >= argc)
                throw InvalidArgument(TV_FORMAT_ERR("%s: Missing model file name", name.c_str()));
            file = argv[i + 1];
            found = i;
        } else if (is_model_assignment(argv[i])) {
            file = argv[i] + 8;
            found = i;
        }
    }
    if (found < 0) return;

    std::string header, data;
    if (!load_model_data(file, header, data))
        throw InvalidArgument(
            TV_FORMAT_ERR("%s: Failed to load from model file %s", name.c_str(), file.c_str()));
    modelFile = file;

    // The JSON reader's own errors (bad syntax, a value of the wrong type) become
    // InvalidArgument naming the bundle, so set-up stops with a message.
    try {
        const nlohmann::json doc = nlohmann::json::parse(data);
        if (const nlohmann::json* algo = bundle_value(doc, "algo_name", "AlgoName")) {
            if (!algo->is_string() || algo->get<std::string>() != name)
                throw InvalidArgument(
                    TV_FORMAT_ERR("%s: Incompatible model file %s", name.c_str(), file.c_str()));
        }
        if (const nlohmann::json* id = bundle_value(doc, "model_ID", "StencilID"))
            modelId = id->get<std::string>();
        if (!loadModel(data))
            throw InvalidArgument(
                TV_FORMAT_ERR("%s: Error loading model file %s", name.c_str(), file.c_str()));
        if (const nlohmann::json* params = bundle_value(doc, "algo_param", "AlgoParams"))
            modelParams = option_words(params->get<std::string>());
    } catch (const nlohmann::json::exception& e) {
        throw InvalidArgument(TV_FORMAT_ERR("%s: Invalid model file %s: %s", name.c_str(),
                                            file.c_str(), e.what()));
    }

    // Every --model option gives way to the bundle's words, also a later one
    // (whose file is never read). modelParams no longer changes, so pointers
    // into its strings stay valid for the algo's lifetime.
    std::vector<char*> rebuilt;
    for (int i = 0; i < argc; ++i) {
        const bool word = is_model_word(argv[i]);
        if (word || is_model_assignment(argv[i])) {
            for (std::string& w : modelParams) rebuilt.push_back(&w[0]);
            if (word) ++i;  // its file name
            continue;
        }
        rebuilt.push_back(argv[i]);
    }
    const int count = static_cast<int>(rebuilt.size());
    rebuilt.push_back(nullptr);  // getopt_long expects argv[argc] to be null
    modelArgv = std::move(rebuilt);
    argc = count;
    argv = modelArgv.data();
}

}  // namespace talvoren
