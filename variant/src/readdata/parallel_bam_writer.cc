// ParallelBamWriter: the final BAM is the header blocks, every shard body
// without its end-of-file block, in shard order, and one end-of-file block;
// BGZF blocks are self-contained, so the byte concatenation is a valid BAM.
//
// The file is written under a temporary name beside the output and renamed
// once it is finished and its index saved; a run that fails first removes it
// (abandon, or the run's quick_exit), so a file by the output's name is
// always a whole one.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/algo.h"
#include "base/check.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/BamWriter.h"
#include "readdata/async_write_helper.h"
#include "readdata/bam_index.h"
#include "readdata/bam_index_helper.h"
#include "readdata/bamimpl.h"
#include "readdata/bgzfhandle.h"
#include "readdata/iohandle_file.h"
#include "readdata/run_files.h"

namespace talvoren {

namespace {

constexpr int kEof = BGZFHandle::kEofLength;
constexpr size_t kHeaderCopyStep = 16384;

// Reads exactly n bytes; false when the file ends early or fails.
bool readFully(IOHandle* in, char* dst, size_t n) {
    while (n > 0) {
        const ssize_t r = in->read(dst, n);
        if (r <= 0) return false;
        dst += r;
        n -= size_t(r);
    }
    return true;
}

// Removes a file when the scope ends.
struct Unlinker {
    std::string path;
    ~Unlinker() { ::unlink(path.c_str()); }
};

}  // namespace

ParallelBamWriter::ParallelBamWriter(const std::string& p, const WriterOptions& opts,
                                     const std::string& dir)
    : ParallelReadWriter(p, opts), tempDir(dir) {}

ParallelBamWriter::~ParallelBamWriter() {
    if (!closed) abandon();
}

void ParallelBamWriter::abandon() {
    // Stops the writer thread and closes the output as it stands: without an
    // end-of-file block and without an index it cannot pass for complete.
    closed = true;
    writer.reset();
    output.reset();
    builder.reset();
    index.reset();
    removePartial();
}

void ParallelBamWriter::removePartial() {
    if (partial.empty()) return;
    ::unlink(partial.c_str());
    forgetUnfinishedOutput(partial);
    partial.clear();
}

void ParallelBamWriter::open(bam_header_t* header) {
    TV_ASSERT(!output && !closed);
    // The header is written through a BAM handle into a private temporary file,
    // then copied without its end-of-file block.
    const std::string temp = Algo::tempfile(tempDir, path + "_-1", 0);
    Unlinker removeTemp{temp};

    const auto named = options.find("output_index_file");
    const int withIndex = path != "-" || named != options.end();
    const std::string indexPath = named != options.end() ? named->second : path + ".bai";
    BAMImpl* h = nullptr;
    BamIndex* idx = nullptr;
    BamIndexHelper* bld = nullptr;
    openBamOutput(temp.c_str(), header, 1, level, h, indexPath.c_str(), idx, bld, withIndex);
    std::unique_ptr<BAMImpl> tempBam(h);
    index.reset(idx);
    builder.reset(bld);
    if (tempBam->close() < 0)
        throw RuntimeError(
            TV_FORMAT_ERR("Failed to write to %s: %s\n", tempBam->path.c_str(), tempBam->errmsg()));

    std::unique_ptr<IOHandle> in(IOHandle::create(temp.c_str(), "r"));
    if (!in)
        throw InvalidArgument(
            TV_FORMAT_ERR("Failed to open file %s, %s\n", temp.c_str(), std::strerror(errno)));
    const off_t size = in->size();
    if (size < kEof || in->seek(size - kEof, SEEK_SET) < 0)
        throw RuntimeError(
            TV_FORMAT_ERR("Failed to seek in file %s: %s\n", temp.c_str(), in->strerror()));
    offset = size - kEof;
    if (!readFully(in.get(), reinterpret_cast<char*>(eof), kEof))
        throw RuntimeError(
            TV_FORMAT_ERR("Failed to read file %s, corrupted/truncated file at offset %ld\n",
                          temp.c_str(), long(in->seek(0, SEEK_CUR))));
    if (in->seek(0, SEEK_SET) < 0)
        throw RuntimeError(
            TV_FORMAT_ERR("Failed to seek in file %s: %s\n", temp.c_str(), in->strerror()));

    if (path != "-") {
        partial = path + ".partial" + std::to_string(::getpid());
        noteUnfinishedOutput(partial);
    }
    output.reset(path == "-" ? new POSIXIOHandle(1, true) : IOHandle::create(partial.c_str(), "w"));
    if (!output)
        throw InvalidArgument(
            TV_FORMAT_ERR("Failed to open file %s, %s\n", path.c_str(), std::strerror(errno)));
    char buf[kHeaderCopyStep];
    for (int64_t left = offset; left > 0;) {
        const size_t n = size_t(std::min<int64_t>(left, int64_t(kHeaderCopyStep)));
        if (!readFully(in.get(), buf, n))
            throw RuntimeError(
                TV_FORMAT_ERR("Failed to read file %s, corrupted/truncated file at offset %ld\n",
                              temp.c_str(), long(offset - left)));
        if (output->write(buf, n) < 0)
            throw InvalidArgument(TV_FORMAT_ERR("Failed to write to file %s, %s\n", path.c_str(),
                                                output->strerror()));
        left -= int64_t(n);
    }
    (void)in->close();
    writer.reset(new AsyncWriteHelper(output.get(), path));
}

void ParallelBamWriter::merge(Result* result) {
    std::unique_ptr<Result> owned(result);
    TV_ASSERT(writer && !closed);
    if (builder)
        mergeShard(*builder, dynamic_cast<BamIndexData*>(result->data.get()),
                   uint64_t(offset) << 16);

    const std::string& body = result->path;
    std::unique_ptr<IOHandle> in(IOHandle::create(body.c_str(), "r"));
    if (!in)
        throw RuntimeError(
            TV_FORMAT_ERR("Failed to open file %s: %s\n", body.c_str(), std::strerror(errno)));
    const off_t size = in->size();
    if (size < 0)
        throw RuntimeError(
            TV_FORMAT_ERR("Failed to get stat for file %s: %s\n", body.c_str(), in->strerror()));
    if (size < kEof) throw RuntimeError(TV_FORMAT_ERR("Corrupted file %s\n", body.c_str()));
    // The shard's own end-of-file block is dropped.
    int64_t left = size - kEof;
    offset += left;
    while (left > 0) {
        AsyncWriteHelper::Buffer* buf = writer->getBuffer();
        const int n = int(std::min<int64_t>(left, buf->capacity));
        if (!readFully(in.get(), buf->data.get(), size_t(n))) {
            buf->length = buf->written = buf->error = 0;
            writer->put(buf);
            throw RuntimeError(
                TV_FORMAT_ERR("Failed to read file %s, corrupted/truncated file at offset %ld\n",
                              body.c_str(), long(size - kEof - left)));
        }
        buf->length = n;
        buf->written = 0;
        buf->error = 0;
        writer->put(buf);
        left -= n;
    }
    (void)in->close();
    ::unlink(body.c_str());
    forgetRunFile(body);
}

void ParallelBamWriter::close() {
    if (closed) return;
    closed = true;
    // Any failure below leaves no output by the final name.
    struct Cleanup {
        ParallelBamWriter& w;
        bool done = false;
        ~Cleanup() {
            if (!done) w.removePartial();
        }
    } cleanup{*this};
    if (writer) {
        std::unique_ptr<AsyncWriteHelper> w(std::move(writer));
        w->close();
    }
    if (output) {
        if (builder) builder->finish(uint64_t(offset) << 16, false);
        if (output->write(eof, kEof) < 0)
            throw InvalidArgument(TV_FORMAT_ERR("Failed to write to file %s, %s\n", path.c_str(),
                                                output->strerror()));
        std::unique_ptr<IOHandle> out(std::move(output));
        if (out->close() < 0)
            throw RuntimeError(
                TV_FORMAT_ERR("Failed to close file %s: %s\n", path.c_str(), out->strerror()));
    }
    if (builder) {
        builder->close();
        builder.reset();
    }
    if (index) {
        std::unique_ptr<BamIndex> idx(std::move(index));
        idx->finish();
    }
    if (!partial.empty()) {
        if (::rename(partial.c_str(), path.c_str()) < 0)
            throw RuntimeError(TV_FORMAT_ERR("Failed to rename %s to %s: %s\n", partial.c_str(), path.c_str(),
                                             std::strerror(errno)));
        forgetUnfinishedOutput(partial);
        partial.clear();
    }
    cleanup.done = true;
}

}  // namespace talvoren
