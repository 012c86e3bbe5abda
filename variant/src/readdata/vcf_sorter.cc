/*
 * Sorts VCF data lines that arrive in any order into one coordinate-ordered output by spilling
 * them to temporary run files per contig group and merging those runs. read() and open() route
 * each line to the current run of its contig's group, starting a new run file after
 * maxRecordsPerRun lines. merge() closes the open runs, then for each group sortGroup() sorts
 * every run in memory, rewrites it and merges the runs into one group file, and appendGroup()
 * appends that file to the writer in group order. The destructor merges when runs remain, so
 * calling merge() or finish() first is the way to see a failure as an exception.
 */
#include "readdata/vcf_sorter.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>

#include "algo/algo.h"
#include "base/coop/thread_coop.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "base/phase_timer.h"
#include "readdata/readdata_switches.h"
#include "readdata/vcf_line_record.h"
#include "readdata/vcf_piece_merge.h"
#include "readdata/vcfheader.h"
#include "readdata/vcfwriter.h"
#include "readdata/vcfwriter_copy.h"

namespace talvoren {

namespace {

// A FILE* closed on unwinding; close() reports the result of fclose.
struct OwnedFile {
    FILE* f = nullptr;
    ~OwnedFile() {
        if (f) fclose(f);
    }
    // After close() the destructor does nothing, so the caller can check the fclose result without
    // closing twice.
    int close() {
        const int rc = fclose(f);
        f = nullptr;
        return rc;
    }
};

// A getdelim line buffer.
struct GetLine {
    // getdelim allocates and grows this buffer itself, so one buffer serves every line and is
    // freed once.
    char* data = nullptr;
    size_t capacity = 0;
    ~GetLine() { free(data); }
};

// A string shorter than the suffix never matches.
bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

VcfSorter::Data::~Data() = default;

VcfSorter::VcfSorter(const std::string& name, const std::vector<Contig>* contigs, const std::string& output,
                     int maxRecordsPerRun, int groups)
    : name(name), contigs(contigs), output(output), runs(size_t(groups)), maxRecordsPerRun(maxRecordsPerRun) {
    // Contigs are dealt to groups in consecutive blocks, and the first n % groups groups get one
    // extra. Example: 10 contigs and 4 groups give q = 2 and r = 2, so groups 0 and 1 hold contigs
    // 0–5 and groups 2 and 3 hold contigs 6–9. With fewer contigs than groups, q is 0, only the
    // first n groups get a contig, and the rest keep empty run lists. A group count of zero would
    // divide by zero.
    const int n = int(contigs->size());
    const int q = n / groups, r = n % groups;
    groupOf.resize(size_t(n));
    int c = 0;
    for (int g = 0; g < groups && c < n; ++g)
        for (int k = 0; k < q + (g < r ? 1 : 0); ++k) groupOf[size_t(c++)] = g;
    // operator[] overwrites, so for a repeated contig name the last index wins.
    for (int i = 0; i < n; ++i) contigIndex[(*contigs)[size_t(i)].name] = i;
}

VcfSorter::~VcfSorter() {
    if (!runs.empty()) {
        try {
            // Runs are cleared only at the end of a successful merge(), so a non-empty list means
            // the output was never written. Throwing out of a destructor would terminate, so the
            // error is printed and the process ends.
            merge();
        } catch (const std::exception& e) {
            // A destructor cannot report it, and the output would be incomplete.
            fprintf(stderr, "%s\n", e.what());
            std::quick_exit(-1);
        }
    }
    for (auto& list : runs)
        for (Run& run : list)
            if (run.file) fclose(run.file);
    delete header;
}

void VcfSorter::setHeader(const VCFHeader& h) {
    // The copy is made before the old header is deleted, so passing the sorter's own header still
    // works.
    VCFHeader* copy = new VCFHeader(h);
    delete header;
    header = copy;
}

void VcfSorter::read(FILE* in) {
    GetLine line;
    std::string key;
    ssize_t len;
    // The loop stops at end of file and on a read error alike; the ferror check after the loop
    // tells them apart.
    while ((len = getdelim(&line.data, &line.capacity, '\n', in)) >= 1) {
        if (line.data[0] == '#') continue;
        const char* tab = static_cast<const char*>(memchr(line.data, '\t', size_t(len)));
        if (!tab) {
            ++skippedLines;
            continue;
        }
        // The key is the CHROM field, the text before the first tab.
        key.assign(line.data, size_t(tab - line.data));
        auto it = contigIndex.find(key);
        if (it == contigIndex.end() || it->second >= int32_t(contigs->size())) {
            ++skippedLines;
            continue;
        }
        const int32_t g = groupOf[size_t(it->second)];
        std::vector<Run>& list = runs[size_t(g)];
        // The first line of a group creates its first run.
        if (list.empty()) list.emplace_back();
        // A full run is closed at once, so at most one file per group stays open while lines are
        // being read.
        if (list.back().count >= maxRecordsPerRun) {
            Run& full = list.back();
            const int rc = fclose(full.file);
            full.file = nullptr;
            if (rc != 0)
                throw RuntimeError(TV_FORMAT_ERR("%s: Failed to close file %s: %s\n", name.c_str(), full.path.c_str(),
                                                 strerror(errno)));
            list.emplace_back();
        }
        Run& run = list.back();
        // A run's file is created lazily on its first line. Example: output "out.vcf", group 3,
        // second run gives the base name "out.vcf_tmp_3_1" in the temporary directory.
        if (!run.file) {
            char base[4096];
            snprintf(base, sizeof base, "%s_tmp_%d_%d", output.c_str(), g, int(list.size() - 1));
            run.path = Algo::tempfile(tempDirectory(), base, 0);
            run.file = fopen(run.path.c_str(), "w");
            if (!run.file)
                throw RuntimeError(TV_FORMAT_ERR("%s: Cannot not open file %s, %s", name.c_str(), run.path.c_str(),
                                                 strerror(errno)));
        }
        // A last line without its newline gets one: it would run into the next
        // line written to the run.
        const bool newline = line.data[len - 1] == '\n';
        if (fwrite(line.data, 1, size_t(len), run.file) != size_t(len) || (!newline && fputc('\n', run.file) == EOF))
            throw RuntimeError(TV_FORMAT_ERR("%s: Failed to write to file %s: %s\n", name.c_str(), run.path.c_str(),
                                             strerror(errno)));
        ++run.count;
    }
    // errno here is the one left by the failed getdelim.
    if (ferror(in)) throw RuntimeError(TV_FORMAT_ERR("%s: Failed to read input lines: %s\n", name.c_str(), strerror(errno)));
}

void VcfSorter::open(const char* path) {
    // The input is closed even when read() throws. Its close result is ignored because the file
    // was only read.
    OwnedFile in;
    in.f = fopen(path, "r");
    if (!in.f) throw RuntimeError(TV_FORMAT_ERR("%s: Cannot not open file %s, %s", name.c_str(), path, strerror(errno)));
    read(in.f);
    (void)in.close();
    reportSkipped(path);
}

// The counter is reset after each report, so each source reports only its own skipped lines.
void VcfSorter::reportSkipped(const char* source) {
    if (skippedLines > 0)
        fprintf(stderr, "Warning: %s: skipped %lld lines of %s without a tab or whose contig is not in the reference\n",
                name.c_str(), (long long)skippedLines, source);
    skippedLines = 0;
}

// Examples: output "out/x.vcf" gives "out", "/x.vcf" gives "/", and "x.vcf" gives ".".
std::string VcfSorter::tempDirectory() const {
    if (!tempDir.empty()) return tempDir;
    const size_t slash = output.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : output.substr(0, slash);
}

void VcfSorter::finish() {
    if (!runs.empty()) merge();
    delete header;
    header = nullptr;
}

void VcfSorter::merge() {
    static PhaseTimer* timer = PhaseTimer::get("vcfmerge");
    PhaseTimer::Scope scope(timer);
    // Lines passed to read() directly have no file name, so they are reported here under the
    // output's name.
    reportSkipped(("the input of " + output).c_str());

    GenomeIndex::Param param;
    param.preset = "vcf";
    VCFWriter writer(name, param);
    writer.open(output.c_str());
    writer.index()->setContigs(*contigs);
    if (header) writer.writeHeader(*header);

    // Every run still open is closed, so its data is flushed before sortGroup reopens it.
    for (auto& list : runs)
        for (Run& run : list) {
            if (!run.file) continue;
            const int rc = fclose(run.file);
            run.file = nullptr;
            if (rc != 0)
                throw RuntimeError(TV_FORMAT_ERR("Failed to close file %s: %s\n", run.path.c_str(), strerror(errno)));
        }

    const size_t groups = runs.size();
    std::vector<std::unique_ptr<Data>> data;
    // Each group gets a Data, even an empty one; appendGroup appends nothing for a count of 0 but
    // still removes its files.
    for (size_t g = 0; g < groups; ++g) {
        data.emplace_back(new Data());
        data.back()->group = int32_t(g);
    }
    if (!pool) {
        for (size_t g = 0; g < groups; ++g) {
            sortGroup(data[g].get());
            appendGroup(&writer, data[g].get());
        }
    } else {
        // After a failure the tasks still queued return at once; every task
        // has ended before the data it uses goes away.
        std::atomic<bool> cancelled{false};
        std::vector<std::future<void>> futures;
        // waitAll is declared after data and futures, so it is destroyed first. On any exception
        // it cancels queued tasks and waits for running ones before the Data objects and
        // `cancelled` they reference go away.
        struct WaitAll {
            std::vector<std::future<void>>& futures;
            std::atomic<bool>& cancelled;
            ~WaitAll() {
                cancelled = true;
                for (auto& f : futures)
                    if (f.valid()) f.wait();
            }
        } waitAll{futures, cancelled};
        for (size_t g = 0; g < groups; ++g) {
            Data* d = data[g].get();
            // Each task stores its own exception in its Data, so failures come out on the calling
            // thread in group order.
            futures.push_back(pool->submit([this, d, &cancelled] {
                if (cancelled) return;
                try {
                    sortGroup(d);
                } catch (...) {
                    d->failure = std::current_exception();
                }
            }));
        }
        for (size_t g = 0; g < groups; ++g) {
            pool->run(0);
            futures[g].wait();
            futures[g].get();
            // A failure of group g stops the appending, and waitAll then cancels the groups after
            // it.
            if (data[g]->failure) std::rethrow_exception(data[g]->failure);
            appendGroup(&writer, data[g].get());
        }
    }
    writer.close();
    // Empty runs mark the merge as done for finish() and the destructor.
    runs.clear();
}

void VcfSorter::sortGroup(Data* d) {
    const int32_t g = d->group;
    // Each run is loaded whole into memory, sorted with vcfLineBefore and rewritten in place. The
    // sorted runs are then merged into this group file.
    d->path = Algo::tempfile(tempDirectory(), output + "_tmp_" + std::to_string(g), 0);
    const int32_t maxLen = vcf_max_len();
    std::vector<std::string> sorted;
    int64_t total = 0;
    std::vector<VcfLineRecord> records;
    std::vector<char*> chunks;
    struct FreeChunks {
        std::vector<char*>& chunks;
        ~FreeChunks() {
            for (char* c : chunks) free(c);
        }
    } freeChunks{chunks};
    GetLine line;
    std::string key;
    for (Run& run : runs[size_t(g)]) {
        OwnedFile in;
        in.f = fopen(run.path.c_str(), "r");
        if (!in.f)
            throw InvalidArgument(TV_FORMAT_ERR("%s: Cannot not open file %s, %s", name.c_str(), run.path.c_str(),
                                                strerror(errno)));
        // Chunks persist across runs while the chunk counter restarts at 0, so each run reuses the
        // memory of the previous ones.
        records.clear();
        int32_t used = 0;
        size_t chunk = 0;  // chunks[chunk - 1] is the one being filled
        ssize_t len;
        while ((len = getdelim(&line.data, &line.capacity, '\n', in.f)) >= 1) {
            if (line.data[0] == '#') continue;
            // L includes the NUL that getdelim writes after the line, and memcpy copies it too.
            const int32_t L = int32_t(len) + 1;
            const char* tab = static_cast<const char*>(memchr(line.data, '\t', size_t(len)));
            // A line this long could not fit a chunk with its NUL. read() wrote every run line
            // with a tab, so a line without one means the file is damaged.
            if (len >= maxLen - 1 || !tab)
                throw RuntimeError(TV_FORMAT_ERR("%s: %s is corrupted", name.c_str(), run.path.c_str()));
            // Example: maxLen 100, used 60 and L 50 give 110 > 100, so the line moves to the next
            // chunk and reuses an allocated one when there is one.
            if (chunk == 0 || used + L > maxLen) {
                if (chunk == chunks.size()) {
                    char* c = static_cast<char*>(malloc(size_t(maxLen)));
                    if (!c) throw std::bad_alloc();
                    chunks.push_back(c);
                }
                ++chunk;
                used = 0;
            }
            char* copy = chunks[chunk - 1] + used;
            memcpy(copy, line.data, size_t(L));
            used += L;
            key.assign(line.data, size_t(tab - line.data));
            auto it = contigIndex.find(key);
            // A line whose contig is not in the index is copied but not recorded, so the rewritten
            // run leaves it out.
            if (it == contigIndex.end()) continue;
            VcfLineRecord rec;
            rec.contig = it->second;
            rec.pos = int32_t(strtol(tab + 1, nullptr, 10));
            // The length includes the newline but not the NUL. read() gave every line a newline,
            // so the rewritten lines stay separated.
            rec.length = int32_t(len);
            rec.text = copy;
            records.push_back(rec);
        }
        if (ferror(in.f))
            throw RuntimeError(TV_FORMAT_ERR("%s: %s is corrupted", name.c_str(), run.path.c_str()));
        (void)in.close();
        std::sort(records.begin(), records.end(), vcfLineBefore);
        OwnedFile out;
        out.f = fopen(run.path.c_str(), "w");
        if (!out.f)
            throw InvalidArgument(TV_FORMAT_ERR("%s: Cannot not open file %s, %s", name.c_str(), run.path.c_str(),
                                                strerror(errno)));
        for (const VcfLineRecord& r : records)
            if (fwrite(r.text, 1, size_t(r.length), out.f) != size_t(r.length))
                throw RuntimeError(TV_FORMAT_ERR("%s: Failed to write to file %s: %s\n", name.c_str(),
                                                 run.path.c_str(), strerror(errno)));
        if (out.close() != 0)
            throw RuntimeError(TV_FORMAT_ERR("%s: Failed to close file %s: %s\n", name.c_str(), run.path.c_str(),
                                             strerror(errno)));
        sorted.push_back(run.path);
        // The total counts lines as written by read(), not the records kept by this sort.
        total += run.count;
    }
    // The chunks are freed before the merge, which does not need them, and the list is cleared so
    // the FreeChunks guard does not free them again.
    for (char* c : chunks) free(c);
    chunks.clear();
    // With no lines the group file is never created, and appendGroup skips it by its zero count.
    if (total > 0) mergeSortedVcfFiles(name, *contigs, sorted, d->path.c_str(), nullptr, 0, nullptr);
    d->count = int32_t(total);
    // Run files are removed only after a successful merge; after a failure they remain.
    for (const Run& run : runs[size_t(g)]) unlink(run.path.c_str());
}

void VcfSorter::appendGroup(VCFWriter* w, Data* d) {
    if (d->count != 0) {
        // For a ".gz" output the group file is first copied with copyVcfWithIndex, and that copy
        // is merged. The copy and any .tbi or .csi index beside it are removed afterwards.
        if (endsWith(output, ".gz")) {
            const std::string gz = d->path + ".gz";
            VcfCopyContext ctx;
            ctx.name = name;
            copyVcfWithIndex(ctx, d->path.c_str(), gz.c_str());
            w->merge(gz.c_str());
            unlink(gz.c_str());
            unlink((gz + ".tbi").c_str());
            unlink((gz + ".csi").c_str());
        } else {
            w->merge(d->path.c_str());
        }
    }
    // The group file and its ".idx" are removed in both cases, and also when the group was empty.
    unlink(d->path.c_str());
    unlink((d->path + ".idx").c_str());
}

void sortVcfFile(const std::string& name, const std::vector<Contig>& contigs, const std::vector<std::string>& inputs,
                 const char* output, const std::string& tempDir, const VCFHeader* header, thread_coop* pool) {
    // This call uses runs of up to 1000000 lines and 256 contig groups.
    VcfSorter sorter(name, &contigs, output, 1000000, 256);
    if (header) {
        sorter.setHeader(*header);
    } else {
        if (inputs.empty())
            throw InvalidArgument(TV_FORMAT_ERR("%s: No input and no header for %s\n", name.c_str(), output));
        VCFHeader first;
        readVcfHeader(inputs[0].c_str(), first);
        sorter.setHeader(first);
    }
    sorter.tempDir = tempDir;
    sorter.pool = pool;
    for (const std::string& in : inputs) sorter.open(in.c_str());
    sorter.merge();
}

}  // namespace talvoren
