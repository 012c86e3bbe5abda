/*
 * Defines plug-ins that exist only in the test program and are registered by file-scope builder
 * objects built before main runs. TestOnlyAlgo parses its own option table and keeps the
 * arguments, option values and model text it received, so a test can check them. Two read-filter
 * builders either record each create and usage call or throw from create, and TestReadFilter drops
 * or replaces reads by name prefix while counting each call in a shared atomic. RecorderAlgo opens
 * its output in init; each RecorderEngine collects the windows it ran, and merge writes one line
 * per shard until done closes the file.
 */
#include "support/test_plugins.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>

#include "algo/algo_registry.h"
#include "algo/option_table.h"
#include "algo/read_filter_registry.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "base/str_util.h"
#include "readdata/contig.h"
#include "readdata/read.h"
#include "readdata/read_cache.h"
#include "readdata/read_file_header.h"
#include "readdata/read_filter.h"

namespace talvoren::test {

namespace {

// The all-null entry ends the table, since add receives no count; "count" alone has a short
// letter, so only it makes parse return 'c', and the others return 0 with longindex pointing at
// their entry.
const OptionTable::Entry kEntries[] = {
    {"count", 1, 'c', "Number of things (0 to 100)"},
    {"label", 1, 0, "A label\nspread over two lines"},
    {"flag", 0, 0, "A switch"},
    {"secret", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Three builders create the same class: the first sits in the hidden group "_test", the other two
// share the listed group "TestOnly".
TemplateAlgoBuilder<TestOnlyAlgo> hidden_builder("TestOnlyAlgo", "_test");
TemplateAlgoBuilder<TestOnlyAlgo> listed_upper("ZTestOnly", "TestOnly");
TemplateAlgoBuilder<TestOnlyAlgo> listed_lower("aTestOnly", "TestOnly");

// Registers itself under a name equal to its category and records each request instead of building
// a filter.
class RecordingBuilder : public ReadFilterBuilder {
public:
    RecordingBuilder() {
        category = "TestOnlyRecordingFilter";
        read_filter_registry()["TestOnlyRecordingFilter"] = this;
    }
    // A null params is stored as "(null)", so a test can tell no parameters apart from empty ones.
    ReadFilter* create(const char* name, const char* params) override {
        recorded_filter_requests().emplace_back(name, params ? params : "(null)");
        return nullptr;  // as a filter that rejects its parameters
    }
    void usage(const char* name) override {
        recorded_filter_usages().push_back(name);
        fprintf(stderr, "%s option:\n\n  --read_filter %s,key=value\n\n", name, name);
    }
};
// A file-scope instance, so its constructor puts it in the registry before main runs.
RecordingBuilder recording_builder;

class ThrowingBuilder : public ReadFilterBuilder {
public:
    ThrowingBuilder() {
        category = "__INTERNAL__";
        read_filter_registry()["_TestOnlyThrowingFilter"] = this;
    }
    // Never returns: every request ends in InvalidArgument carrying the requested name.
    ReadFilter* create(const char* name, const char*) override {
        throw InvalidArgument(TV_FORMAT_ERR("%s: refused by the test builder", name));
    }
    void usage(const char*) override {}
};
ThrowingBuilder throwing_builder;

// "TestOnlyReadFilter": drop=PREFIX drops reads whose name begins with it,
// replace=PREFIX replaces them by a copy, fail_init=1 fails init.
class TestReadFilter : public ReadFilter {
public:
    explicit TestReadFilter(std::string name) : ReadFilter(std::move(name)) {}
    // Params split at "," into key=value pairs; null params give no pairs and are accepted. For
    // "drop=r1,fail_init=1", drop is "r1" and failInit is true; fail_init with any value other
    // than "1" sets it false. One unknown key rejects the whole string.
    bool parse(const char* params) override {
        std::map<std::string, std::string> kv;
        if (params) str_split_map(params, ",", "=", kv);
        for (const auto& [key, value] : kv) {
            if (key == "drop") drop = value;
            else if (key == "replace") replace = value;
            else if (key == "fail_init") failInit = value == "1";
            else {
                fprintf(stderr, "%s: Unknown option %s\n", name.c_str(), key.c_str());
                return false;
            }
        }
        return true;
    }
    bool init(const ReadFileHeader*, FAHandle*, thread_coop*) override { return !failInit; }
    Read* apply(Read* read) override {
        // Counted before the checks, so dropped and replaced reads are counted too.
        ++test_filter_applies();
        const std::string qname = read->qname;
        // A prefix match, so drop=r1 also drops "r10"; drop is tested first, so a read matching
        // both prefixes is dropped.
        if (!drop.empty() && qname.compare(0, drop.size(), drop) == 0) return nullptr;
        if (!replace.empty() && qname.compare(0, replace.size(), replace) == 0)
            return new BAMRead(&static_cast<BAMRead*>(read)->bam, read->rg, 0, read->tid);
        return read;
    }
    // The copy constructor carries drop, replace and failInit into each clone.
    ReadTransform* clone(FAHandle*) const override { return new TestReadFilter(*this); }
    static void usage(const char* name) { fprintf(stderr, "%s option:\n", name); }

    std::string drop, replace;
    bool failInit = false;
};
TemplateReadFilterBuilder<TestReadFilter> test_read_filter("TestOnlyReadFilter", "_test");

}  // namespace

// Function-local statics are created on first call, so builders running during static
// initialisation can use them whatever the order in which files are initialised.
std::atomic<long>& test_filter_applies() {
    static std::atomic<long> applies{0};
    return applies;
}

std::vector<std::pair<std::string, std::string>>& recorded_filter_requests() {
    static std::vector<std::pair<std::string, std::string>> requests;
    return requests;
}

std::vector<std::string>& recorded_filter_usages() {
    static std::vector<std::string> usages;
    return usages;
}

// In help mode usage is printed and the constructor returns before parsing, so count keeps -1 and
// outputs stays empty.
TestOnlyAlgo::TestOnlyAlgo(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argc, argv) {
    modes = 1 | 4;
    applyModelOption(argc, argv);
    // The arguments are kept as received, before option parsing reads them.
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
            // A nonzero result from parse_int_option, for example for "101" or "x", becomes
            // InvalidArgument naming the value.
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
    // After the loop optind marks the first operand: for "--count 5 --flag out.vcf" count is 5,
    // flag is true and outputs holds "out.vcf".
    for (int i = optind; i < argc; ++i) outputs.push_back(argv[i]);
}

bool TestOnlyAlgo::loadModel(const std::string& data) {
    // The text is stored even when refused, so a test sees what was offered either way.
    loadedModel = data;
    return data.find("reject") == std::string::npos;
}

}  // namespace talvoren::test

namespace talvoren::test {

namespace {

const OptionTable::Entry kRecorderEntries[] = {
    {"no_coor", 0, 0, "Take part in the unplaced reads"},
    {"throw_in", 1, 0, "init, exec or done"},
    {"sleep_us", 1, 0, "Microseconds to sleep per exec call"},
    {"reads", 0, 0, "Record the reads that start in each exec window"},
    {"margin", 1, 0, "Bases added to both sides of the read window"},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<RecorderAlgo> recorder_builder("TestOnlyRecorder", "_test");

class RecorderResult : public Algo::Result {
public:
    std::string text;
};

class RecorderEngine : public Algo::Engine {
public:
    // Keeps the algo as RecorderAlgo so the engine can read its options.
    RecorderEngine(const AlgoContext& ctx, RecorderAlgo& algo) : Engine(ctx, algo), recorder(&algo) {}
    void init() override {
        Engine::init();
        // After the base init, the window is widened by margin on each side; begin is clamped at 0
        // rather than going below it, so with begin 5 and margin 10 it becomes 0, and end 100
        // becomes 110.
        const Locus margin = static_cast<Locus>(recorder->margin);
        begin = begin > margin ? begin - margin : 0;
        end += margin;
        // Cleared here so an engine that runs again starts with empty text.
        text.clear();
    }
    void exec(Locus b, Locus e) override {
        // Throws before sleeping or recording, so a refused window leaves no trace in text.
        if (recorder->throwIn == "exec") throw RuntimeError(TV_FORMAT_ERR("%s: exec refused", algo->name.c_str()));
        if (recorder->sleepMicros > 0) usleep(static_cast<useconds_t>(recorder->sleepMicros));
        // For window 100-200 on a contig of length 5000 this appends " 100-200/5000".
        text += " " + std::to_string(b) + "-" + std::to_string(e);
        if (ctx->contig) text += "/" + std::to_string(ctx->contig->length);
        if (recorder->reads) {
            // Each read once: in the window where it starts.
            std::list<Read*> reads;
            ctx->readCache->fetch(b, e, 0, reads);
            text += "{";
            // The fetch may return reads overlapping the window; keeping only those whose pos lies
            // in [b, e) lists each read once.
            for (const Read* r : reads)
                if (r->pos >= b && r->pos < e) text += label(r) + "@" + std::to_string(r->pos) + ",";
            text += "}";
        }
    }
    void exec_no_coor() override {
        text += " no_coor";
        if (recorder->reads) {
            std::list<Read*> reads;
            ctx->readCache->getAll(0, reads);
            text += "{";
            for (const Read* r : reads) text += label(r) + ",";
            text += "}";
        }
    }
    Algo::Result* done() override {
        // The text is handed to a new result; merge owns it and deletes it.
        auto* r = new RecorderResult;
        r->text = text;
        return r;
    }
    // "<name>/<read group>".
    static std::string label(const Read* r) { return std::string(r->qname) + "/" + (r->rg ? r->rg->id : "-"); }
    RecorderAlgo* recorder;
    std::string text;
};

}  // namespace

RecorderAlgo::RecorderAlgo(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argc, argv) {
    modes = 1 | 2 | 4;
    OptionTable table;
    table.add(kRecorderEntries);
    int longindex = -1, c;
    while ((c = table.parse(argc, argv, &longindex)) != -1) {
        // Every option is long-only, so any nonzero code means an unknown option.
        if (c != 0) throw InvalidArgument(TV_FORMAT_ERR("%s: Unknown option", name.c_str()));
        const std::string option = table.entries()[longindex].name;
        if (option == "no_coor") noCoor = true;
        if (option == "throw_in") throwIn = optarg;
        // atoi gives 0 for non-numeric text, which turns sleeping or the margin off.
        if (option == "sleep_us") sleepMicros = atoi(optarg);
        if (option == "reads") reads = true;
        if (option == "margin") margin = atoi(optarg);
    }
    // Only the first operand is used; further ones are ignored.
    if (optind < argc) output = argv[optind];
}

RecorderAlgo::~RecorderAlgo() {
    // Closes the file when done was never reached, for example after an exception; done sets out
    // to null, so the file is not closed twice.
    if (out) fclose(out);
}

void RecorderAlgo::init() {
    Algo::init();
    // Throwing before fopen means a refused init creates no output file; a failed fopen leaves out
    // null and merge writes nothing.
    if (throwIn == "init") throw RuntimeError(TV_FORMAT_ERR("%s: init refused", name.c_str()));
    if (!output.empty()) out = fopen(output.c_str(), "w");
}

void RecorderAlgo::done() {
    // Throws before closing; the destructor then closes the file.
    if (throwIn == "done") throw RuntimeError(TV_FORMAT_ERR("%s: done refused", name.c_str()));
    if (out) fclose(out);
    out = nullptr;
}

void RecorderAlgo::merge(const Shard& shard, Result* result) {
    auto* r = static_cast<RecorderResult*>(result);
    // A line reads like "0 3 chr1:100-200 100-200/5000": region, index, contig span, then the
    // collected text.
    if (out)
        fprintf(out, "%d %d %s:%u-%u%s\n", shard.region, shard.index, shard.contig, shard.start, shard.end,
                r->text.c_str());
    // Deleted whether or not a line was written.
    delete result;
}

// The engine index is ignored; each call returns a new engine tied to this algo.
Algo::Engine* RecorderAlgo::createEngine(const AlgoContext& ctx, int) { return new RecorderEngine(ctx, *this); }

}  // namespace talvoren::test
