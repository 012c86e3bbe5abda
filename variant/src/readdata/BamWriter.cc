/*
 * Writes BAM output, optionally with its BAI index, through a BGZF layer over a CutOutput stream.
 * Options are parsed when the writer is built. open() cuts any unfinished earlier file, then
 * writes the header and prepares an index builder. write() records an index entry per record and
 * feeds the entries to a builder in batches. When blocks are compressed on a pool, entries carry
 * provisional offsets, which onBlock shifts once each block's real offset is known. doneBam closes
 * the file and finishes the index, or, without a header, keeps the entries in writerData as a
 * shard for mergeShard. Destroying or reopening a writer before doneBam leaves the file cut, with
 * no end-of-file block.
 */
#include "readdata/BamWriter.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/check.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/bam_index.h"
#include "readdata/bam_index_helper.h"
#include "readdata/bamimpl.h"
#include "readdata/bgzfhandle.h"
#include "readdata/iohandle_file.h"
#include "readdata/run_files.h"

namespace talvoren {

namespace {

// More pending entries than this are handed to the builder in one go.
constexpr size_t kMaxPendingEntries = 1023;
// Reference positions per linear-index window.
constexpr int32_t kBaiWindow = 16384;

// bam_compression: an integer from 0 to 9; -1 when absent.
int parseLevel(const WriterOptions& options) {
    // Only a single digit is accepted, so "10", "" and " 5" all throw.
    auto it = options.find("bam_compression");
    if (it == options.end()) return -1;
    const std::string& text = it->second;
    if (text.size() != 1 || text[0] < '0' || text[0] > '9')
        throw InvalidArgument(TV_FORMAT_ERR("Invalid value '%s' for option bam_compression: it must be an integer from 0 to 9\n",
                                            text.c_str()));
    return text[0] - '0';
}

// async_pool_mem: a non-negative number of bytes; 0 when absent.
long parsePoolMem(const WriterOptions& options) {
    // strtol itself accepts a leading space or '+', so these are refused explicitly. "-1" fails
    // the sign test and "12k" fails the end test, while "4096" gives 4096.
    auto it = options.find("async_pool_mem");
    if (it == options.end()) return 0;
    const char* text = it->second.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < 0 || text[0] == ' ' || text[0] == '+')
        throw InvalidArgument(TV_FORMAT_ERR(
            "Invalid value '%s' for option async_pool_mem: it must be a number of bytes\n", text));
    return value;
}

enum class OutputFormat { kBam, kCram };

// Only "bam", in any letter case, returns; "cram" and every other name throw.
OutputFormat outputFormat(const std::string& path, const std::string& format) {
    if (strcasecmp(format.c_str(), "bam") == 0) return OutputFormat::kBam;
    if (strcasecmp(format.c_str(), "cram") == 0)
        throw InvalidArgument(TV_FORMAT_ERR("Cannot write %s: CRAM output is not supported yet\n", path.c_str()));
    throw InvalidArgument(TV_FORMAT_ERR("Cannot write %s: unknown output format '%s'\n", path.c_str(), format.c_str()));
}

}  // namespace

// The byte stream under a writer's BGZF layer. cut() closes the file as it
// stands and fails every later write, so that a writer abandoned before
// doneBam leaves a visibly unfinished file (no end-of-file block) instead of
// one that its BGZF layer would complete on destruction.
class BamWriter::CutOutput : public IOHandle {
public:
    explicit CutOutput(IOHandle* inner) : inner_(inner) { rw_mode_ = true; }

    // cut() is idempotent. The result of the inner close is ignored because the file is being
    // abandoned as it stands.
    void cut() {
        if (cut_) return;
        cut_ = true;
        (void)inner_->close();
    }

    IOHandle* dup() override { return nullptr; }
    IOHandle* open(const char* p, const char* mode) override { return inner_->open(p, mode); }
    // After cut() the inner stream is already closed, so close reports -1 without touching it
    // again.
    int close() override {
        if (cut_) return -1;
        if (inner_->close() < 0) return failed(inner_->error());
        return 0;
    }
    // The stream is write-only, so every read fails with EBADF.
    ssize_t read(void*, size_t) override { return failed(EBADF); }
    ssize_t read_until(void*, size_t, char) override { return failed(EBADF); }
    ssize_t write(const void* src, size_t n) override {
        if (cut_) return failed(ECANCELED);
        const ssize_t r = inner_->write(src, n);
        // The inner error is copied, and the inner result is still returned unchanged.
        if (r < 0) failed(inner_->error());
        return r;
    }
    off_t seek(off_t pos, int whence) override { return cut_ ? failed(ECANCELED) : inner_->seek(pos, whence); }
    int flush() override {
        if (cut_) return failed(ECANCELED);
        return inner_->flush() < 0 ? failed(inner_->error()) : 0;
    }
    off_t size() override { return inner_->size(); }
    // After cut(), or when the inner stream has no error, the text comes from this handle's own
    // error code.
    const char* strerror() override { return cut_ || !inner_->error() ? IOHandle::strerror() : inner_->strerror(); }

private:
    // A zero inner code becomes EIO, so a failed call never leaves error_ at zero.
    int failed(int code) {
        error_ = code ? code : EIO;
        return -1;
    }

    std::unique_ptr<IOHandle> inner_;
    bool cut_ = false;
};

// ---- interfaces ----

WriterDataImpl::~WriterDataImpl() = default;

// Invalid option values throw here, before any file is opened.
ReadWriter::ReadWriter(const std::string& p, const WriterOptions& opts)
    : path(p), level(parseLevel(opts)), asyncPoolMem(parsePoolMem(opts)), options(opts) {}

ReadWriter::~ReadWriter() = default;

void ReadWriter::open(const char*, bam_header_t*, int, int index) { withIndex = index; }

ParallelReadWriter::Result::~Result() = default;

// async_pool_mem is parsed only so that a bad value throws here, as it does for ReadWriter.
ParallelReadWriter::ParallelReadWriter(const std::string& p, const WriterOptions& opts)
    : path(p), level(parseLevel(opts)), options(opts) {
    (void)parsePoolMem(opts);
}

ParallelReadWriter::~ParallelReadWriter() = default;

ReadWriter* createReadWriter(const std::string& path, FAHandle*, const WriterOptions& options,
                             const std::string& format) {
    // outputFormat is called for its checks alone; any format it accepts yields a BamWriter.
    outputFormat(path, format);
    return new BamWriter(path, options);
}

ParallelReadWriter* createParallelReadWriter(const std::string& path, FAHandle*, const WriterOptions& options,
                                             const std::string& format, const std::string& tempDir) {
    outputFormat(path, format);
    return new ParallelBamWriter(path, options, tempDir);
}

BamIndexData::BamIndexData() = default;
BamIndexData::~BamIndexData() = default;

// ---- opening ----

namespace {

// openBamOutput, also handing back the byte stream under the BGZF layer.
void openOutput(const char* path, bam_header_t* header, int writeHeader, int level, BAMImpl*& handle,
                const char* indexPath, BamIndex*& index, BamIndexHelper*& builder, int withIndex,
                BamWriter::CutOutput** streamOut) {
    handle = nullptr;
    index = nullptr;
    builder = nullptr;
    // "-" writes to file descriptor 1 instead of creating a file.
    IOHandle* file = std::strcmp(path, "-") == 0 ? new POSIXIOHandle(1, true) : IOHandle::create(path, "w");
    if (!file) throw RuntimeError(TV_FORMAT_ERR("Failed to open %s: %s\n", path, std::strerror(errno)));
    BamWriter::CutOutput* stream = new BamWriter::CutOutput(file);
    std::unique_ptr<BAMImpl> h(new BAMImpl(stream, path));
    char mode[16] = "w";
    // Level -1 leaves the plain mode "w"; levels 0 to 9 give "w0" to "w9".
    if (level >= 0) std::snprintf(mode, sizeof mode, "w%d", level);
    h->open(mode);
    // Without a header to write, no builder is made here even when withIndex is set; flushIndex
    // then builds one lazily.
    if (writeHeader && header) {
        h->setHeader(header);
        if (h->writeHeader() < 0)
            throw RuntimeError(TV_FORMAT_ERR("Failed to write to %s: %s\n", h->path.c_str(), h->errmsg()));
        if (withIndex) {
            if (!checkBamIndexContigs(header))
                throw RuntimeError(TV_FORMAT_ERR("Failed to create bam index, contig length out of range\n"));
            // The offset just after the header is where the first record will be, and the builder
            // starts its chunks there.
            const int64_t start = h->tell();
            if (start < 0)
                throw RuntimeError(TV_FORMAT_ERR("Failed to write to %s: %s\n", h->path.c_str(), h->bgzf->strerror()));
            // The builder receives pointers into this index's bins, linear array and n_no_coor, so
            // the index must outlive the builder.
            std::unique_ptr<BamIndex> idx(new BamIndex(indexPath, header->target_count));
            builder = new BamIndexHelper(0, header->target_count, uint64_t(start), 0,
                                         idx->bins.empty() ? nullptr : idx->bins.data(),
                                         idx->linear.empty() ? nullptr : idx->linear.data());
            builder->nNoCoorOut = &idx->n_no_coor;
            index = idx.release();
        }
    }
    // The handle is handed out only after every step has succeeded; on a throw, the unique_ptr
    // deletes it.
    handle = h.release();
    if (streamOut) *streamOut = stream;
}

}  // namespace

void openBamOutput(const char* path, bam_header_t* header, int writeHeader, int level, BAMImpl*& handle,
                   const char* indexPath, BamIndex*& index, BamIndexHelper*& builder, int withIndex) {
    openOutput(path, header, writeHeader, level, handle, indexPath, index, builder, withIndex, nullptr);
}

// ---- BamWriter ----

BamWriter::BamWriter(const std::string& p, const WriterOptions& opts) : ReadWriter(p, opts) {}

// sync pushes out the buffered data, then cut() closes the file so that destroying the handle
// cannot append an end-of-file block.
BamWriter::~BamWriter() {
    if (handle) {
        // Unfinished: leave the file as it stands, without end-of-file block or index.
        (void)handle->bgzf->sync();
        output->cut();
        handle.reset();
    }
}

// The BGZF error is used only when the handle has none of its own. Either way errorCode ends
// nonzero.
int BamWriter::fail() {
    if (handle) {
        if (handle->bgzf && handle->bgzf->error() && !handle->error())
            errorCode = handle->bgzf->error(), errorText = handle->bgzf->strerror();
        else
            errorCode = handle->error(), errorText = handle->errmsg();
    }
    if (!errorCode) errorCode = EIO;
    return -1;
}

// This drops entries and builders left by an earlier file so they cannot mix with the new one.
void BamWriter::discardIndexState() {
    pending.pending.clear();
    pending.builder.reset();
    asyncBIData.clear();
    builder.reset();
    index.reset();
}

void BamWriter::open(const char* p, bam_header_t* h, int wh, int wi) {
    if (handle) {
        // An earlier use that never reached doneBam.
        (void)handle->bgzf->sync();
        output->cut();
        handle.reset();
    }
    // A new file starts synchronous: setAsync must follow every open.
    pool = nullptr;
    const std::string target = p ? p : path;
    currentPath = target;
    header = h;
    writeHeader = wh;
    withIndex = wi;
    const auto named = options.find("output_index_file");
    // Standard output gets no index beside it unless one is named.
    if (wh && wi && target == "-" && named == options.end()) withIndex = 0;
    std::string indexPath = target + ".bai";
    if (wh && withIndex && named != options.end()) indexPath = named->second;
    discardIndexState();
    errorCode = 0;
    errorText.clear();

    BAMImpl* h2 = nullptr;
    BamIndex* idx = nullptr;
    BamIndexHelper* bld = nullptr;
    CutOutput* stream = nullptr;
    openOutput(target.c_str(), header, wh, level, h2, indexPath.c_str(), idx, bld, withIndex, &stream);
    handle.reset(h2);
    output = stream;
    index.reset(idx);
    builder.reset(bld);
    if (target != "-") noteRunFile(target);
}

void BamWriter::setAsync(thread_coop* p) {
    if (!handle) return;
    // Only a stream that really compresses on the pool gets provisional offsets.
    pool = handle->setAsync(p, &BamWriter::onBlock, this, &BamWriter::asyncPoolMemOf) > 0 ? p : nullptr;
}

long BamWriter::asyncPoolMemOf(void* self, int flag) {
    // A nonzero flag gives 0; otherwise the configured async_pool_mem bytes are returned.
    return flag ? 0 : static_cast<BamWriter*>(self)->asyncPoolMem;
}

void BamWriter::onBlock(void* self, off_t provisional, off_t real) {
    BamWriter* w = static_cast<BamWriter*>(self);
    if (!w->withIndex) return;
    // Called from inside the BGZF layer: only moves entries; the builder sees
    // them from write() and doneBam, where its exceptions can be thrown safely.
    const int64_t shift = int64_t(real) - int64_t(provisional);
    // Entries are queued in write order, so the loop stops at the first entry beyond this block.
    // With provisional 5000 and real 7000, an entry at 4800 moves to pending as 6800.
    while (!w->asyncBIData.empty() && int64_t(w->asyncBIData.front().voffset) <= int64_t(provisional)) {
        BamIndexEntry e = w->asyncBIData.front();
        w->asyncBIData.pop_front();
        e.voffset = uint64_t(int64_t(e.voffset) + shift);
        w->pending.pending.push_back(e);
    }
}

// The record's end comes from bam_endpos. A negative tell() makes write() fail instead of storing
// a bad offset.
bool BamWriter::addIndexEntry(const bam1_t* b) {
    const bam1_core_t& c = b->core;
    BamIndexEntry e{c.tid, c.pos, int32_t(bam_endpos(b)), c.flag, 0};
    if (pool) {
        e.voffset = uint64_t(handle->bgzf->voffset());
        asyncBIData.push_back(e);
        return true;
    }
    const int64_t at = handle->tell();
    if (at < 0) return false;
    e.voffset = uint64_t(at);
    pending.pending.push_back(e);
    return true;
}

// The main builder exists only when open wrote a header with an index. Otherwise a builder starts
// at the first entry's tid, with its base rounded down to a 16384 window: a begin of 40000 gives
// 32768. Only that lazily built builder is finished here, and only when endOffset is positive.
void BamWriter::flushIndex(int64_t endOffset) {
    if (!withIndex) return;
    BamIndexHelper* target = builder ? builder.get() : pending.builder.get();
    if (!target) {
        if (pending.pending.empty()) return;
        const BamIndexEntry& first = pending.pending.front();
        const int32_t base = first.begin > 0 ? first.begin / kBaiWindow * kBaiWindow : 0;
        pending.builder.reset(new BamIndexHelper(first.tid, 1, first.voffset, base));
        target = pending.builder.get();
    }
    for (const BamIndexEntry& e : pending.pending) {
        if (target->add(e.tid, uint32_t(e.begin), uint32_t(e.end), e.flag, e.voffset, nullptr) == -2)
            throw RuntimeError(TV_FORMAT_ERR("Failed to add read to bam index\n"));
    }
    pending.pending.clear();
    if (endOffset > 0 && target != builder.get()) target->finish(uint64_t(endOffset), true);
}

int BamWriter::write(const bam1_t* b) {
    if (!handle) {
        errorCode = EBADF;
        errorText = "output not open";
        return -1;
    }
    // The block is closed first when the record would not fit, so the entry
    // gets the offset of the record's first byte.
    handle->reserve(b->data_len + 36);
    if (withIndex && !addIndexEntry(b)) return fail();
    if (handle->write(b) < 0) return fail();
    // Entries go to the builder in batches of more than 1023, keeping the pending list bounded.
    if (pending.pending.size() > kMaxPendingEntries) flushIndex(-1);
    return 0;
}

int BamWriter::doneBam() {
    if (!handle) {
        errorCode = EBADF;
        errorText = "output not open";
        return -1;
    }
    if (handle->flush() < 0) return fail();
    // End of the data before the end-of-file block; waits for every
    // asynchronous block, whose offsets are then all known.
    const int64_t d = handle->tell();
    if (d < 0) return fail();
    if (handle->close() < 0) return fail();
    handle.reset();
    output = nullptr;
    pool = nullptr;
    TV_ASSERT(asyncBIData.empty());
    flushIndex(d);
    if (!withIndex) return 0;
    // Without a header, the entries and any lazily built builder move into writerData as a shard,
    // for a later mergeShard.
    if (!writeHeader) {
        BamIndexData* data = new BamIndexData();
        data->pending.swap(pending.pending);
        data->builder = std::move(pending.builder);
        writerData.reset(data);
        return 0;
    }
    mergeShard(*builder, &pending, 0);
    // The chunks end just past the end-of-file block.
    builder->finish(uint64_t(((d >> 16) + BGZFHandle::kEofLength) << 16), false);
    builder->close();
    builder.reset();
    std::unique_ptr<BamIndex> idx(std::move(index));
    // idx is finished once the file is complete and is deleted on return.
    idx->finish();
    return 0;
}

// offset is added directly to every virtual offset of the shard. A null shard adds nothing, and a
// shard with a builder is merged contig-wise starting at its firstTid.
void mergeShard(BamIndexHelper& builder, BamIndexData* data, uint64_t offset) {
    if (!data) return;
    if (data->builder) {
        builder.mergeContig(*data->builder, data->builder->firstTid, offset, true);
        return;
    }
    for (const BamIndexEntry& e : data->pending) {
        if (builder.add(e.tid, uint32_t(e.begin), uint32_t(e.end), e.flag, e.voffset + offset, nullptr) == -2)
            throw RuntimeError(TV_FORMAT_ERR("Failed to add read to bam index\n"));
    }
}

}  // namespace talvoren
