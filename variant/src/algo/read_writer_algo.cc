/*
 * Implements the read-writing algo. The constructor turns the algo's words into writer options, an
 * output format and output filters. init builds the output header and opens one parallel writer on
 * the output. Each engine writes its shard's reads, fetched from the shared read cache, into its
 * own shard writer, and hands back a Result that merge passes to the parallel writer. done closes
 * it. Engines read the header and filters owned by the algo, so init must finish before any engine
 * starts.
 */
#include "algo/read_writer_algo.h"

#include <getopt.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/algo_registry.h"
#include "algo/option_table.h"
#include "algo/read_filter_registry.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "base/phase_timer.h"
#include "base/plain_message.h"
#include "base/str_util.h"
#include "readdata/interval.h"
#include "readdata/iohandle.h"
#include "readdata/output_header.h"
#include "readdata/read.h"
#include "readdata/read_cache.h"
#include "readdata/read_filter.h"

namespace talvoren {

namespace {

// The constructor looks up a parsed option by its row's name, and the null-name row ends the
// table.
const OptionTable::Entry kOptions[] = {
    {"bam_compression", 1, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", 1, 0, nullptr},
    {"cram_write_options", 1, 0, "CRAM output options"},
    {"output_flag_filter", 1, 0,
     "Output only reads whole flag bits in MASK match one\nlisted value: MASK:V1[,V2,V3 ...].\n"
     "Ref to \"driver --help read_flag_bits\" for read flag descr"},
    {"output_mapq_filter", 1, 0, "Filter output by mapq using min_map_qual/max_map_qual"},
    {nullptr, 0, 0, nullptr},
};

// The help mode's bit in the modes mask, shifted the same way as the traversal bits set below.
constexpr int kHelpBit = static_cast<int>(1u << kModeHelp);

// Frees a header built by OutputHeader::getBamHeader.
void free_header(bam_header_t*& h) {
    // A null header is allowed. Resetting h after freeing makes a second call do nothing, which
    // init and done both rely on.
    if (!h) return;
    bam_header_destroy(h);
    free(h);
    h = nullptr;
}

// A static builder object that ties the name "ReadWriter" to this class when the program is
// initialized.
TemplateAlgoBuilder<ReadWriterAlgo> read_writer_builder("ReadWriter", "ReadWriter");

}  // namespace

// Example: the driver line "driver -t 8 --shard chr1 -i a.bam" with argv {"ReadWriter","out.bam"}
// gives "driver -t 8 -i a.bam --algo ReadWriter TALVOREN_SHARDED_BAM_OUTPUT". Without "--shard" in
// the line, the last word stays "out.bam".
std::string ReadWriterAlgo::pgCommandLine(const std::string& driverCommandLine, int argc, char** argv) {
    static const std::string kShard = "--shard";
    std::string cl;
    size_t from = 0, at;
    const bool sharded = driverCommandLine.find(kShard) != std::string::npos;
    // Each occurrence is cut together with the spaces after it, the next word (its value) and the
    // spaces after that value, so copying resumes at the following option.
    while ((at = driverCommandLine.find(kShard, from)) != std::string::npos) {
        cl.append(driverCommandLine, from, at - from);
        size_t p = at + kShard.size();
        while (p < driverCommandLine.size() && driverCommandLine[p] == ' ') ++p;
        while (p < driverCommandLine.size() && driverCommandLine[p] != ' ') ++p;
        while (p < driverCommandLine.size() && driverCommandLine[p] == ' ') ++p;
        from = p;
    }
    cl.append(driverCommandLine, from, std::string::npos);
    cl += " --algo";
    for (int i = 0; i + 1 < argc; ++i) cl.append(" ").append(argv[i]);
    // With argc 0, nothing follows " --algo".
    if (argc > 0) cl += sharded ? std::string(" TALVOREN_SHARDED_BAM_OUTPUT") : " " + std::string(argv[argc - 1]);
    return cl;
}

// The name is passed as a one-element argument list, and nothing is parsed here. output,
// commandLine and format stay empty, and the sharded-traversal bit is not set.
ReadWriterAlgo::ReadWriterAlgo(const AlgoContext& ctx, const char* algoName)
    : Algo(ctx, 1, const_cast<char**>(&algoName)) {
    modes = 1 << kModeTraversal;
}

ReadWriterAlgo::ReadWriterAlgo(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argc, argv) {
    modes = 1 << kModeTraversal;
    commandLine = pgCommandLine(ctx.commandLine, argc, argv);
    OptionTable table;
    table.add(kOptions);
    // Help mode prints usage and returns before parsing, so none of the argument checks below run.
    if (ctx.mode == kModeHelp) {
        modes |= kHelpBit;
        fprintf(stderr,
                "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s [algo_options] "
                "output.bam\n\n",
                name.c_str(), name.c_str());
        table.usage(stderr, "Options for %s:\n", name.c_str());
        return;
    }
    int longindex = -1, c;
    // getopt keeps printing its own messages for bad options.
    opterr = 1;
    while ((c = table.parse(argc, argv, &longindex)) != -1) {
        // Only a return of 0 is taken as a matched table option; any other value aborts the
        // construction.
        if (c != 0) throw InvalidArgument(TV_FORMAT_ERR("%s: unknown option", name.c_str()));
        const std::string option = table.entries()[longindex].name;
        if (option == "bam_compression") {
            // Writer options are keyed by name, so a later occurrence of an option replaces an
            // earlier one.
            options["bam_compression"] = optarg;
        } else if (option == "output_format") {
            format = optarg;
        } else if (option == "cram_write_options") {
            std::map<std::string, std::string> pairs;
            // For example, "a=1,b=2" becomes keys a and b. Each is copied into options,
            // overwriting an earlier value under the same key.
            str_split_map(optarg, ",", "=", pairs);
            for (auto& [k, v] : pairs) options[k] = v;
        } else if (option == "output_flag_filter") {
            addOutputFilter("ReadFlagFilter", "output_flag_filter", optarg);
        } else if (option == "output_mapq_filter") {
            addOutputFilter("MapQualFilter", "output_mapq_filter", optarg);
        }
    }
    // Exactly one word must remain after the options: the output name.
    if (optind >= argc) throw InvalidArgument(TV_FORMAT_ERR("%s: missing output file", name.c_str()));
    if (argc - optind > 1) throw InvalidArgument(TV_FORMAT_ERR("%s: extra argument after output", name.c_str()));
    if (!ctx.readCache) throw InvalidArgument(TV_FORMAT_ERR("%s: Missing bam input", name.c_str()));
    output = argv[optind];
    // Only a fully parsed ReadWriter gets the sharded-traversal bit.
    modes |= 1 << kModeShardedTraversal;
}

// A missing builder, a null builder entry, or a create that returns null all throw. An unknown
// builder name is printed first.
void ReadWriterAlgo::addOutputFilter(const char* builderName, const char* filterName, const char* value) {
    auto& registry = read_filter_registry();
    auto it = registry.find(builderName);
    ReadFilter* filter = nullptr;
    if (it == registry.end() || !it->second) {
        TV_PRINT_AS_IS(stderr, "Unknown ReadFilter %s\n", builderName);
    } else {
        filter = it->second->create(filterName, value);
    }
    if (!filter)
        throw InvalidArgument(TV_FORMAT_ERR("%s: invalid %s %s", name.c_str(), filterName, value));
    // Filters are appended in command-line order, which is the order filterRead applies them.
    outputFilters.push_back(filter);
}

ReadWriterAlgo::~ReadWriterAlgo() {
    // The filters and the header are owned here; the writer goes with its unique_ptr.
    for (ReadFilter* f : outputFilters) delete f;
    free_header(header);
}

void ReadWriterAlgo::setCommandLine(int argc, char** argv) {
    commandLine = pgCommandLine(ctx->commandLine, argc, argv);
}

void ReadWriterAlgo::updateHeader(OutputHeader& h) { h.addPG("talvoren-" + name, commandLine, ""); }

// The first filter that rejects the read ends the loop. With no filters, every read passes.
Read* ReadWriterAlgo::filterRead(Read* read) {
    for (ReadFilter* f : outputFilters)
        if (!f->apply(read)) return nullptr;
    return read;
}

// The base init runs first, then the checks that only make sense once an output exists.
void ReadWriterAlgo::init() {
    Algo::init();
    if (output == "-")
        throw InvalidArgument(TV_FORMAT_ERR("%s: Don't support using \"-\" as output file name", name.c_str()));
    if (!ctx->readCache) throw InvalidArgument(TV_FORMAT_ERR("%s: missing bam input", name.c_str()));
    const ReadFileHeader* merged = ctx->readCache->header;
    bool filtersOk = true;
    // Using &= lets every filter's init run even after one has failed; the error is raised once,
    // after all of them.
    for (ReadFilter* f : outputFilters) filtersOk &= f->init(merged, ctx->reference, ctx->pool);
    if (!filtersOk) throw RuntimeError(TV_FORMAT_ERR("%s: failed to initialize read filters", name.c_str()));

    OutputHeader outHeader(merged);
    updateHeader(outHeader);
    // Freeing first keeps a repeated init from leaking the previously built header.
    free_header(header);
    header = outHeader.getBamHeader();

    // An explicit format is matched without regard to case and normalized, so "CRAM" becomes
    // "cram". Otherwise the suffix decides, and that test is case-sensitive: "x.cram" gives cram,
    // while "x.CRAM" gives bam.
    if (!format.empty()) {
        if (strcasecmp(format.c_str(), "bam") && strcasecmp(format.c_str(), "cram"))
            throw InvalidArgument(TV_FORMAT_ERR("%s: Invalid output_format %s", name.c_str(), format.c_str()));
        format = strcasecmp(format.c_str(), "bam") == 0 ? "bam" : "cram";
    } else {
        static const std::string kCram = ".cram";
        const bool cram =
            output.size() >= kCram.size() && output.compare(output.size() - kCram.size(), kCram.size(), kCram) == 0;
        format = cram ? "cram" : "bam";
    }
    // The parallel writer is opened with the header before any engine result can reach merge.
    writer.reset(createParallelReadWriter(output, ctx->reference, options, format, ctx->tempDir));
    writer->open(header);
}

// Each engine gets its own single-file writer with the algo's output, options and format, and the
// thread context's reference.
Algo::Engine* ReadWriterAlgo::createEngine(const AlgoContext& threadCtx, int index) {
    return new Engine(threadCtx, *this, createReadWriter(output, threadCtx.reference, options, format));
}

// A null result is ignored. A result of any other type is deleted here, since only a
// ReadWriterAlgo::Result can be merged.
void ReadWriterAlgo::merge(const Shard& shard, Algo::Result* result) {
    if (!result) return;
    auto* r = dynamic_cast<Result*>(result);
    if (!r) {
        delete result;
        return;
    }
    writer->merge(r);  // takes the result
}

// Because the writer is reset after closing, a second call to done closes nothing.
void ReadWriterAlgo::done() {
    free_header(header);
    if (writer) {
        writer->close();
        writer.reset();
    }
}

// The size is formatted as a decimal long; 32 bytes hold any 64-bit value with its sign.
void ReadWriterAlgo::report(std::map<std::string, std::vector<std::string>>& metrics) {
    char text[32];
    snprintf(text, sizeof text, "%ld", static_cast<long>(IOHandle::fileSize(output.c_str())));
    metrics["output file size"].push_back(text);
}

// The engine takes ownership of shardWriter through its unique_ptr.
ReadWriterAlgo::Engine::Engine(const AlgoContext& ctx, ReadWriterAlgo& algo, ReadWriter* shardWriter)
    : Algo::Engine(ctx, algo), shardWriter(shardWriter) {}

ReadWriterAlgo::Engine::~Engine() = default;

// The shard body is written to a temporary path derived from the output name, using the header
// that init built. Writing becomes asynchronous only when the context has a thread pool.
void ReadWriterAlgo::Engine::init() {
    Algo::Engine::init();
    auto* rw = static_cast<ReadWriterAlgo*>(algo);
    const std::string path = tempfile(rw->output, 0);
    shardWriter->open(path.c_str(), rw->header, 0, 1);
    if (ctx->pool) shardWriter->setAsync(ctx->pool);
}

int ReadWriterAlgo::Engine::write(bam1_t* record) { return shardWriter->write(record); }

void ReadWriterAlgo::Engine::writeFailed() {
    throw RuntimeError(TV_FORMAT_ERR("%s: Failed to write to %s: %s\n", algo->name.c_str(),
                                     shardWriter->path.c_str(), shardWriter->errmsg()));
}

void ReadWriterAlgo::Engine::writeReads(const std::list<Read*>& reads, Locus bound) {
    // One timer is shared by all engines and is fetched once per process.
    static PhaseTimer* timer = PhaseTimer::get("write");
    PhaseTimer::Scope scope(timer);
    auto* rw = static_cast<ReadWriterAlgo*>(algo);
    // One record buffer for the whole step.
    bam1_t record{};
    // Frees the record's data buffer when the function exits, including when writeFailed throws.
    struct Freer {
        bam1_t& r;
        ~Freer() { free(r.data); }
    } freer{record};
    for (Read* read : reads) {
        // A filtered read and a read starting before bound are skipped. For example, with bound
        // 1000, a read at 999 belongs to an earlier step and is not written again.
        if (!rw->filterRead(read)) continue;
        if (read->pos < bound) continue;
        // toBam refills the same record, reusing its buffer across reads.
        read->toBam(&record);
        if (write(&record) < 0) writeFailed();
    }
}

void ReadWriterAlgo::Engine::exec(Locus stepBegin, Locus stepEnd) {
    begin = stepEnd;
    // A read is written in the step holding its start; a read that starts
    // before its first traversal interval (but after the previous one on the
    // contig) goes with that interval's first step. Shard intervals are
    // records of one vector, so the preceding record is just before.
    Locus bound = stepBegin;
    const Shard& shard = ctx->shard;
    // Example: with intervals chr1:100-200 and chr1:500-600 in that order, the first step of the
    // second interval gets bound 200. It writes reads starting from 200 up to its end. For the
    // first region, or on a new contig, bound stays 0.
    if (shard.interval && stepBegin == shard.interval->start) {
        bound = 0;
        if (shard.region > 0) {
            const Interval* prev = shard.interval - 1;
            // Contigs match if the pointers are equal, or if both are non-null and their strings
            // are equal.
            if (prev->contig == shard.interval->contig ||
                (prev->contig && shard.interval->contig && strcmp(prev->contig, shard.interval->contig) == 0))
                bound = prev->end;
        }
    }
    std::list<Read*> reads;
    {
        static PhaseTimer* timer = PhaseTimer::get("fetch");
        PhaseTimer::Scope scope(timer);
        // Reads carrying bits of the algo's flagMask are withheld by the fetch itself.
        ctx->readCache->fetch(stepBegin, stepEnd, static_cast<ReadWriterAlgo*>(algo)->flagMask, reads);
    }
    writeReads(reads, bound);
}

// Unplaced reads have no step bounds, so all of them are fetched and the bound of 0 skips none by
// position.
void ReadWriterAlgo::Engine::exec_no_coor() {
    std::list<Read*> reads;
    {
        static PhaseTimer* timer = PhaseTimer::get("fetch");
        PhaseTimer::Scope scope(timer);
        ctx->readCache->getAll(static_cast<ReadWriterAlgo*>(algo)->flagMask, reads);
    }
    writeReads(reads, 0);
}

// A failure to finish the shard file throws. Otherwise the result carries the shard file's path
// and its writer data for merge.
Algo::Result* ReadWriterAlgo::Engine::done() {
    if (shardWriter->doneBam() < 0) writeFailed();
    return new Result(shardWriter->currentPath, shardWriter->takeWriterData());
}

}  // namespace talvoren
