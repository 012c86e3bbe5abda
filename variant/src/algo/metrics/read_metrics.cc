/*
 * Carries the per-read metric algos from set-up to the metrics file. The algo's constructor calls
 * the set-up helpers, and addFactory stores each factory next to an algo-level accumulator made
 * from it. Each engine remakes accumulators from the shared factories per shard. For every range
 * it fetches reads, optionally pairs overlapping mates, keeps the reads the range owns and feeds
 * them with the reference to every accumulator. Engine::done hands the accumulators over in a
 * Result, merge adds them into the algo's own in factory order, and the algo's done finalizes,
 * writes and frees everything.
 */
#include "algo/metrics/read_metrics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/fasta_reader.h"
#include "readdata/interval.h"
#include "readdata/iohandle.h"
#include "readdata/read.h"
#include "readdata/read_cache.h"

namespace talvoren {

ReadMetricsAlgo::ReadMetricsAlgo(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc, argv) {
    modes = 1;
}

// Accumulators go first because they point into their factories' settings.
ReadMetricsAlgo::~ReadMetricsAlgo() {
    for (ReadMetrics* m : metrics) delete m;
    for (ReadMetricsFactory* f : factories) delete f;
}

bool ReadMetricsAlgo::helpMode(const OptionTable& table, const char* usage) {
    if (ctx->mode != kModeHelp) return false;
    modes |= 1u << 31;
    fprintf(stderr, usage, name.c_str(), name.c_str());
    // An empty table prints nothing at all, but the heading still belongs to the usage.
    if (table.entries().empty())
        fprintf(stderr, "Options for %s:\n", name.c_str());
    else
        table.usage(stderr, "Options for %s:\n", name.c_str());
    return true;
}

std::string ReadMetricsAlgo::headerLine(int argc, char** argv, bool quoteEmpty) const {
    std::string line = "#TalvorenCommandLine: ";
    line += ctx->commandLine;
    line += " --algo";
    for (int i = 0; i < argc; ++i) {
        line += ' ';
        line += quoteEmpty && argv[i][0] == '\0' ? "''" : argv[i];
    }
    return line;
}

void ReadMetricsAlgo::openOutput(int argc, char** argv, const std::string& header) {
    // After option parsing optind is the first positional argument, which must be the output path.
    if (optind >= argc) throw InvalidArgument(name + ": missing output file");
    if (argc - optind > 1) throw InvalidArgument(name + ": extra argument after output");
    // Checked reference first, so a run missing both inputs gets the combined message.
    if (!ctx->reference) {
        if (ctx->readCache) throw InvalidArgument(TV_FORMAT_ERR("%s: Missing reference", name.c_str()));
        throw InvalidArgument(TV_FORMAT_ERR("%s: Missing reference and bam input", name.c_str()));
    }
    if (!ctx->readCache) throw InvalidArgument(TV_FORMAT_ERR("%s: Missing bam input", name.c_str()));
    outputPath = argv[optind];
    outputFile.reset(IOHandle::create(outputPath.c_str(), "w"));
    if (!outputFile) throw InvalidArgument("cannot open file " + outputPath + ", " + strerror(errno));
    const std::string line = header + "\n";
    // A short write counts as a failure, just like an error.
    if (outputFile->write(line.data(), line.size()) != (ssize_t)line.size())
        throw InvalidArgument(TV_FORMAT_ERR("Failed to write to %s: %s\n", outputPath.c_str(),
                                            outputFile->strerror()));
}

const char* ReadMetricsAlgo::nextOption(OptionTable& table, int argc, char** argv) const {
    int longindex = -1;
    // parse gives -1 when the options end and 0 for a long option with longindex set; any other
    // value is treated as an unknown option.
    const int c = table.parse(argc, argv, &longindex);
    if (c == -1) return nullptr;
    if (c != 0) throw InvalidArgument(name + ": unknown option");
    return table.entries()[longindex].name;
}

bool ReadMetricsAlgo::boolValue(const char* option, const char* text) const {
    if (strcmp(text, "true") == 0) return true;
    if (strcmp(text, "false") == 0) return false;
    throw InvalidArgument(name + ": set true or false for argument " + option);
}

void ReadMetricsAlgo::addFactory(ReadMetricsFactory* factory) {
    factories.push_back(factory);
    // Pushed right after the factory, so metrics[i] always belongs to factories[i].
    metrics.push_back(factory->create());
}

void ReadMetricsAlgo::merge(const Shard&, Algo::Result* result) { mergeMetrics(result); }

void ReadMetricsAlgo::mergeMetrics(Algo::Result* result) {
    // The unique_ptr deletes the Result and the shard's accumulators after the merge, also when a
    // merge throws; index i pairs the two vectors because both follow factory order.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    for (size_t i = 0; i < metrics.size(); ++i) metrics[i]->merge(r->metrics[i]);
}

Algo::Engine* ReadMetricsAlgo::createEngine(const AlgoContext& ctx, int) { return new Engine(ctx, *this); }

// For an accumulator with one table titled "A" and one row "1", the text gets "A\n1\n\n".
void ReadMetricsAlgo::done() {
    std::string text;
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> lines;
    for (ReadMetrics* m : metrics) {
        m->finalize();
        const int n = m->nType();
        titles.clear();
        m->getTitles(titles);
        if ((int)titles.size() != n) throw RuntimeError("titles.size() != nType");
        lines.clear();
        m->getTextOutputs(lines);
        if ((int)lines.size() != n) throw RuntimeError("lines.size() != nType");
        for (int t = 0; t < n; ++t) {
            text += titles[t];
            text += '\n';
            for (const std::string& row : lines[t]) {
                text += row;
                text += '\n';
            }
            text += '\n';
        }
    }
    // outputFile is null in help mode, so nothing is written then.
    if (outputFile) {
        // A failed write is reported like a failed close: the file is not complete.
        const bool wrote = outputFile->write(text.data(), text.size()) == (ssize_t)text.size();
        const int closed = outputFile->close();
        if (!wrote || closed != 0) {
            // The error text is taken before reset destroys the handle it comes from.
            const std::string why = outputFile->strerror();
            outputFile.reset();
            throw RuntimeError(TV_FORMAT_ERR("%s: Failed to close file %s: %s\n", name.c_str(),
                                             outputPath.c_str(), why.c_str()));
        }
        outputFile.reset();
    }
    // Emptied here so the destructor finds nothing more to delete.
    for (ReadMetrics* m : metrics) delete m;
    metrics.clear();
    for (ReadMetricsFactory* f : factories) delete f;
    factories.clear();
}

ReadMetricsAlgo::Engine::Engine(const AlgoContext& ctx, ReadMetricsAlgo& algo)
    : Algo::Engine(ctx, algo), factories(&algo.factories), readFlagMask(algo.readFlagMask) {}

ReadMetricsAlgo::Engine::~Engine() {
    // Accumulators still held (a shard that never reached done) are this engine's.
    for (ReadMetrics* m : metrics) delete m;
}

void ReadMetricsAlgo::Engine::init() {
    if (ctx->mode == kModeHelp) return;
    Algo::Engine::init();
    // Deletes accumulators left by a shard that never reached done; after done the vector is
    // already empty.
    for (ReadMetrics* m : metrics) delete m;
    metrics.resize(factories->size());
    pairMates_ = false;
    for (size_t i = 0; i < metrics.size(); ++i) {
        metrics[i] = (*factories)[i]->create();
        pairMates_ = pairMates_ || metrics[i]->usesMate();
    }
}

void ReadMetricsAlgo::Engine::exec(Locus rangeBegin, Locus rangeEnd) {
    begin = rangeEnd;  // nothing before the range's end is needed any more

    // A read is counted by the range it starts in; a read that starts before
    // a region is counted by the region's first range unless it reaches back
    // into the previous region of the same contig, whose ranges counted it.
    Locus from = rangeBegin;
    const Interval* region = ctx->shard.interval;
    // Example: region [1000, 2000) on chr1 right after region [0, 500) on chr1 gives from = 500
    // for its first range, so a read at 700 is counted here and one at 400 was counted by the
    // earlier region.
    if (region && rangeBegin == region->start) {
        from = 0;
        if (ctx->shard.region > 0) {
            const Interval* previous = region - 1;
            if (previous->contig && region->contig && strcmp(previous->contig, region->contig) == 0)
                from = previous->end;
        }
    } else if (!region && rangeBegin == 0) {
        from = 0;
    }

    fetched_.clear();
    // Reads carrying a bit of readFlagMask (malformed ones by default) are not fetched.
    if (ctx->readCache) ctx->readCache->fetch(rangeBegin, rangeEnd, readFlagMask, fetched_);

    if (pairMates_) {
        // The pairing works on pairs_, so whatever it does to its list leaves fetched_ with every
        // fetched read.
        pairs_.assign(fetched_.begin(), fetched_.end());
        std::list<Read*> paired;
        extractOverlappingMatePairs(pairs_, paired);
        // The paired list holds mates as consecutive twos; an odd last read gets no mate.
        for (auto it = paired.begin(); it != paired.end();) {
            Read* a = *it++;
            if (it == paired.end()) break;
            Read* b = *it++;
            // Stored both ways so either mate finds the other.
            mates[a] = b;
            mates[b] = a;
        }
    }

    Locus refEnd = 0;
    for (auto it = fetched_.begin(); it != fetched_.end();) {
        // Pairing ran before this filter, so a counted read can still have a mate that starts
        // before from; refEnd becomes the largest end among the kept reads.
        if ((*it)->pos < from) {
            it = fetched_.erase(it);
            continue;
        }
        if ((*it)->end > refEnd) refEnd = (*it)->end;
        ++it;
    }
    processReads(fetched_, from, rangeEnd, refEnd);
    // Cleared so the next range never looks up reads from this window.
    mates.clear();
}

void ReadMetricsAlgo::Engine::exec_no_coor() {
    fetched_.clear();
    if (ctx->readCache) ctx->readCache->getAll(readFlagMask, fetched_);
    // The range [0, 1) with refEnd 1 makes ref_ a single NUL byte.
    processReads(fetched_, 0, 1, 1);
}

void ReadMetricsAlgo::Engine::processReads(std::list<Read*>& reads, Locus from, Locus, Locus refEnd) {
    // Nothing to count, or no reference span to build.
    if (reads.empty() || refEnd <= from) return;
    // NUL-filled first, so stretches the reference fetch leaves untouched stay NUL.
    ref_.assign(refEnd - from, '\0');
    const char* contig = ctx->shard.contig;
    if (ctx->reference && contig && strcmp(contig, kNoCoor) != 0)
        ctx->reference->fetch(contig, from, refEnd, &ref_[0]);
    for (Read* r : reads) {
        const BAMRead* read = static_cast<const BAMRead*>(r);
        const BAMRead* mate = nullptr;
        if (!mates.empty()) {
            auto it = mates.find(r);
            if (it != mates.end()) mate = static_cast<const BAMRead*>(it->second);
        }
        // Every accumulator sees the reads in list order through the four-argument form, which by
        // default drops the mate.
        for (ReadMetrics* m : metrics) m->handleRead(read, mate, ref_, from);
    }
}

Algo::Result* ReadMetricsAlgo::Engine::done() {
    Result* result = new Result;
    // The swap empties the engine's vector, so neither init nor the destructor deletes what the
    // Result now owns.
    result->metrics.swap(metrics);
    return result;
}

ReadMetricsAlgo::Result::~Result() {
    for (ReadMetrics* m : metrics) delete m;
}

}  // namespace talvoren
