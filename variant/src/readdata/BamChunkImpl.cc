/*
 * Splits sorted read files into runs bounded by file offsets and merges them. A chunk index lists
 * each file's runs as boundary offsets; writeChunkIndex and readChunkIndex convert between that
 * list and a text file. merge_chunkfiles opens every run as a range-limited BamChunkImpl and feeds
 * them through one coordinate-ordered stream into the writer on a private pool, then may delete
 * the inputs. MultiChunkStream opens the runs of one file the same way and holds the ordered
 * stream over them.
 */
#include "readdata/BamChunkImpl.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/check.h"
#include "base/coop/thread_coop.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/BamWriter.h"
#include "readdata/bgzfhandle.h"
#include "readdata/block_stream.h"
#include "readdata/fasta_reader.h"
#include "readdata/iohandle.h"
#include "readdata/read_file_header.h"
#include "readdata/readdata_switches.h"
#include "readdata/run_files.h"

namespace talvoren {

namespace {

// Record memory per block of the merge, and BGZF memory per thread.
constexpr int64_t kMergeBlockBytes = 16777216;
// The default async_pool_mem is threads times this, e.g. 8 threads give 33554432 bytes; an
// explicit option is kept.
constexpr unsigned long kPoolMemPerThread = 4194304;
// The end boundary of a whole file named by a chunk index line.
constexpr uint64_t kWholeFileEnd = 9223372036854775807ULL;

// Deletes range handles, every reopened one before the one it was made from.
struct ChunkHandles {
    std::vector<BamChunkImpl*> handles;
    ~ChunkHandles() {
        for (auto it = handles.rbegin(); it != handles.rend(); ++it) delete *it;
    }
};

// Opens the runs of one file: the first on the file's own handle, the others
// on duplicates of it.
void openRuns(const std::string& path, const std::vector<uint64_t>& bounds,
              std::vector<BamChunkImpl*>& out) {
    // n+1 offsets give n runs: {100, 500, 900} opens [100, 500) on the file's handle and [500,
    // 900) on a reopened copy; callers pass at least two offsets.
    BamChunkImpl* first = BamChunkImpl::openChunkFile(path.c_str());
    out.push_back(first);
    first->setRange(bounds[0], bounds[1]);
    for (size_t i = 1; i + 1 < bounds.size(); ++i)
        out.push_back(first->reopen(bounds[i], bounds[i + 1]));
}

// A private pool whose workers leave and are joined when the scope ends.
struct PrivatePool {
    explicit PrivatePool(int threads) {
        for (int i = 0; i < threads; ++i) pool.start_worker([] {});
    }
    ~PrivatePool() { pool.join(); }
    thread_coop pool;
};

}  // namespace

// ---- BamChunkImpl ----

BamChunkImpl::~BamChunkImpl() = default;

BamChunkImpl* BamChunkImpl::openChunkFile(const char* path) {
    // The unique_ptr deletes the handle if open or the header check throws; ownership passes to
    // the caller only on success.
    std::unique_ptr<BamChunkImpl> h(new BamChunkImpl(path));
    h->open("r");
    if (h->readHeader() < 0)
        throw RuntimeError(TV_FORMAT_ERR("Failed to read %s: %s\n", path, h->errmsg()));
    return h.release();
}

void BamChunkImpl::setRange(uint64_t b, uint64_t e) {
    begin = b;
    end = e;
    if (seek(int64_t(b)) < 0)
        throw RuntimeError(
            TV_FORMAT_ERR("Failed to read %s: %s\n", path.c_str(), "corrupted or truncated"));
}

BamChunkImpl* BamChunkImpl::reopen(uint64_t b, uint64_t e) {
    // Yields null when this handle has no open BGZF stream.
    if (!bgzf) return nullptr;
    std::unique_ptr<BamChunkImpl> d(new BamChunkImpl(path.c_str()));
    shareInto(*d);
    d->setRange(b, e);
    return d.release();
}

int BamChunkImpl::bam_read1(bam1_t*& b) {
    if (!b) b = bam_init1();
    const int64_t at = tell();
    if (at < 0) {
        setError(bgzf ? bgzf->error() : EBADF, bgzf ? bgzf->strerror() : "file not open");
        return -1;
    }
    // A run ends at the first record whose offset reaches end: with runs [100, 500) and [500,
    // 900), the record starting at 500 belongs to the second; 0 reports the end of the run.
    if (uint64_t(at) >= end) return 0;
    return BAMImpl::bam_read1(b);
}

// ---- chunk index ----

bool writeChunkIndex(const ChunkFileList& chunks, const char* path) {
    // Each run becomes one line "name[i] begin end", so a file with bounds {100, 500, 900} writes
    // [0] 100 500 and [1] 500 900; a failed line leaves ok false while later lines are still
    // written.
    std::unique_ptr<IOHandle> out(IOHandle::create(path, "w"));
    if (!out) {
        std::fprintf(stderr, err_fmt(TV_ERRFMT("Failed to open %s: %s\n")), path,
                     std::strerror(errno));
        return false;
    }
    bool ok = true;
    for (const auto& file : chunks) {
        const std::vector<uint64_t>& o = file.second;
        for (size_t i = 0; i + 1 < o.size(); ++i)
            ok = out->printf("%s[%d] %ld %ld\n", file.first.c_str(), int(i), long(o[i]),
                             long(o[i + 1])) >= 0 &&
                 ok;
    }
    // close runs even after a failed printf, and either failure is reported the same way.
    if (out->close() < 0 || !ok) {
        std::fprintf(stderr, err_fmt(TV_ERRFMT("Failed to write to %s: %s\n")), path,
                     out->strerror());
        return false;
    }
    return true;
}

bool readChunkIndex(ChunkFileList& out, const char* path) {
    std::unique_ptr<IOHandle> in(IOHandle::create(path, "r"));
    if (!in) {
        std::fprintf(stderr, err_fmt(TV_ERRFMT("Failed to open %s: %s\n")), path,
                     std::strerror(errno));
        return false;
    }
    out.clear();
    std::pair<std::string, std::vector<uint64_t>> pendingFile;
    char* line = nullptr;
    size_t capacity = 0;
    // getline may reallocate line; release drops the old pointer without freeing it, since the new
    // buffer replaced it, and the holder frees the last buffer on exit.
    std::unique_ptr<char, void (*)(void*)> holder(nullptr, std::free);
    char token[1024];
    bool ok = true;
    while (IOHandle::getline(in.get(), &line, &capacity, '\n') > 0) {
        holder.release();
        holder.reset(line);
        long b = 0, e = 0;
        // The token is bounded to 1023 characters for the 1024-byte buffer; lines with two fields,
        // blank lines and other text are ignored.
        const int fields = std::sscanf(line, "%1023s%ld%ld", token, &b, &e);
        if (fields == 3) {
            std::string file(token);
            const size_t bracket = file.find('[');
            if (bracket != std::string::npos) file.resize(bracket);
            // An empty name means no pending file. Consecutive lines of one file fold into one
            // list, keeping only each later line's end: a[0] 100 500 then a[1] 500 900 give {100,
            // 500, 900}.
            if (pendingFile.first.empty()) {
                pendingFile = {file, {uint64_t(b), uint64_t(e)}};
            } else if (pendingFile.first == file) {
                // Consecutive runs of one file share their boundary.
                pendingFile.second.push_back(uint64_t(e));
            } else {
                out.push_back(std::move(pendingFile));
                pendingFile = {file, {uint64_t(b), uint64_t(e)}};
            }
        } else if (fields == 1) {
            if (!pendingFile.first.empty()) out.push_back(std::move(pendingFile));
            pendingFile = {};
            try {
                // A bare path names a whole file: one run from the offset just after its header to
                // kWholeFileEnd; any failure stops parsing and the result is false.
                std::unique_ptr<BAMHandle> bam(BAMHandle::openFile(token, nullptr, false));
                if (bam->readHeader() < 0)
                    throw RuntimeError(
                        TV_FORMAT_ERR("Failed to read %s: %s\n", token, bam->errmsg()));
                out.push_back({token, {uint64_t(bam->tell()), kWholeFileEnd}});
            } catch (const Exception& ex) {
                std::fprintf(stderr, "%s", ex.what());
                ok = false;
                break;
            }
        }
    }
    if (ok && !pendingFile.first.empty()) out.push_back(std::move(pendingFile));
    // getline returning 0 or less covers both end of file and an error, so the error flag is
    // checked separately.
    if (ok && in->error()) {
        std::fprintf(stderr, err_fmt(TV_ERRFMT("Failed to read %s: %s\n")), path, in->strerror());
        ok = false;
    }
    (void)in->close();
    return ok;
}

// ---- merge ----

int64_t merge_chunkfiles(const std::string& reference, const ChunkFileList& chunks,
                         const std::string& output, const bam_header_t* header,
                         const std::map<std::string, std::string>& options,
                         const std::string& format, int threads, bool removeInputs) {
    if (debug_multichunk()) (void)writeChunkIndex(chunks, (output + ".chunks.idx").c_str());
    std::unique_ptr<FAHandle> ref(reference.empty() ? nullptr : new FAHandle(reference.c_str()));
    threads = std::max(0, threads);
    // Destroyed last: the writer's asynchronous blocks and the stream's
    // read-ahead may still use the pool while they are taken down.
    PrivatePool workers(threads);

    // The writer comes first: an output it refuses stops the merge before any work.
    WriterOptions opts(options);
    if (!opts.count("async_pool_mem")) {
        char text[32];
        std::snprintf(text, sizeof text, "%lu", (unsigned long)threads * kPoolMemPerThread);
        opts["async_pool_mem"] = text;
    }
    std::unique_ptr<ReadWriter> writer(createReadWriter(output, ref.get(), opts, format));

    ChunkHandles ranges;
    // Files with fewer than two offsets contribute no run; if none remains, the merge throws.
    for (const auto& file : chunks)
        if (file.second.size() >= 2) openRuns(file.first, file.second, ranges.handles);
    if (ranges.handles.empty())
        throw InvalidArgument(
            TV_FORMAT_ERR("No chunk of sorted reads to merge into %s\n", output.c_str()));

    // The inner scope ends the stream and the block stream before any input file is unlinked.
    int64_t total = 0;
    {
        // The stream's header is built from the first run only, while the writer is opened with
        // the header passed in.
        std::vector<BAMHandle*> first{ranges.handles.front()};
        ReadFileHeader merged(first, nullptr, 1);
        std::vector<BAMHandle*> inputs(ranges.handles.begin(), ranges.handles.end());
        HierarchicalReadStream<BamCoordLess> stream(&merged, inputs, &workers.pool);
        writer->open(nullptr, const_cast<bam_header_t*>(header), 1, 1);
        writer->setAsync(&workers.pool);
        // Records move from the coordinate-ordered stream to the writer in blocks of up to 16 MiB,
        // with at least one thread even when threads is 0.
        BlockStream blocks(&stream, writer.get(), kMergeBlockBytes, std::max(1, threads),
                           &workers.pool);
        blocks.run();
        total = blocks.totalRecords();
    }

    // In debug mode the inputs are kept, so the chunk index written at the start still names
    // existing files.
    if (removeInputs && !debug_multichunk()) {
        for (const auto& file : chunks) {
            // Only files this run wrote itself; a list may name anything.
            if (!isRunFile(file.first)) continue;
            ::unlink(file.first.c_str());
            forgetRunFile(file.first);
        }
    }
    return total;
}

// ---- MultiChunkStream ----

template <class L>
MultiChunkStream<L>::MultiChunkStream(const MultiChunkFileInfo& info, thread_coop* pool) {
    TV_ASSERT(info.second.size() >= 2);
    std::vector<uint64_t> bounds(info.second.begin(), info.second.end());
    try {
        // On any throw, whatever was built is deleted, runs newest first, and the exception is
        // rethrown.
        openRuns(info.first, bounds, chunks);
        std::vector<BAMHandle*> first{chunks.front()};
        header = new ReadFileHeader(first, nullptr, 1);
        std::vector<BAMHandle*> inputs(chunks.begin(), chunks.end());
        inner = new HierarchicalReadStream<L>(header, inputs, pool);
    } catch (...) {
        delete header;
        for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) delete *it;
        throw;
    }
}

template <class L>
MultiChunkStream<L>::~MultiChunkStream() {
    // Teardown reverses construction: the stream, then the header, then the runs newest first.
    delete inner;
    delete header;
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) delete *it;
}

// Only the BamTagLess ordering is instantiated; since the member definitions live in this file,
// any other ordering needs its own instantiation here.
template class MultiChunkStream<BamTagLess>;

}  // namespace talvoren
