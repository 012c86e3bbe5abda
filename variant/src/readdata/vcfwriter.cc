// VCFWriter: opening, shard parts, appending parts and indexed files, closing;
// its asynchronous index cache and record scope.
#include "readdata/vcfwriter.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "base/check.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/iohandle.h"
#include "readdata/iohandle_file.h"
#include "readdata/linear_index.h"
#include "readdata/vcfheader.h"

namespace talvoren {

// ---- AsyncIndexCache ----

int VCFWriter::AsyncIndexCache::start(thread_coop* pool) {
    IOHandle* out = *outRef_;
    if (!out) return 0;
    int r = out->set_async(pool, &AsyncIndexCache::onBlock, this, nullptr);
    if (r > 0) pool_ = pool;
    return r;
}

void VCFWriter::AsyncIndexCache::add(uint32_t start, uint32_t end) {
    rethrow();
    GenomeIndex::ContigIndex* contig = *contigRef_;
    if (!contig) return;
    IOHandle* out = *outRef_;
    if (!pool_) {
        contig->add(start, end, out->seek(0, SEEK_CUR));
    } else {
        q_.push_back(Entry{start, end, out->voffset()});
    }
}

void VCFWriter::AsyncIndexCache::onBlock(void* cache, off_t a, off_t b) {
    auto* c = static_cast<AsyncIndexCache*>(cache);
    if (c->error_) return;
    try {
        // a and b name the same point, the end of the reported block, in block
        // numbers and in compressed offsets: the entry keeps its place in the block.
        while (!c->q_.empty() && c->q_.front().voffset <= a) {
            const Entry& e = c->q_.front();
            (*c->contigRef_)->add(e.start, e.end, e.voffset + (b - a));
            c->q_.pop_front();
        }
    } catch (...) {
        c->error_ = std::current_exception();
        c->q_.clear();
    }
}

void VCFWriter::AsyncIndexCache::flush() {
    if (!q_.empty()) {
        // A tell waits for every block in flight and reports each, including
        // the partly filled current one.
        off_t r = (*outRef_)->seek(0, SEEK_CUR);
        if (r >= 0 && !error_) TV_ASSERT(q_.empty());
    }
    rethrow();
}

void VCFWriter::AsyncIndexCache::rethrow() {
    if (!error_) return;
    std::exception_ptr e = error_;
    error_ = nullptr;
    std::rethrow_exception(e);
}

// ---- RecordScope ----

VCFWriter::RecordScope::RecordScope(VCFWriter* writer, uint32_t start, uint32_t end)
    : writer_(writer), start_(start), end_(end), uncaught_(std::uncaught_exceptions()) {}

VCFWriter::RecordScope::~RecordScope() noexcept(false) {
    // Not while an exception leaves the scope: the line may be incomplete.
    if (std::uncaught_exceptions() == uncaught_) writer_->registerRecord(start_, end_);
}

int VCFWriter::RecordScope::printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int r = writer_->out_->vprintf(fmt, args);
    va_end(args);
    return r;
}

// ---- VCFWriter ----

VCFWriter::Result::~Result() { delete ci; }

VCFWriter::VCFWriter(const std::string& name, const GenomeIndex::Param& param)
    : name_(name), param_(param), asyncCache_(&out_, &curContig_) {}

VCFWriter::~VCFWriter() {
    // After close() all three are null; an abandoned writer frees them.
    delete curContig_;
    delete out_;
    if (!is_clone_) delete index_;
}

VCFWriter* VCFWriter::clone() {
    auto* w = new VCFWriter(name_, param_);
    w->is_clone_ = true;
    w->parent_ = out_;
    w->index_ = index_;
    return w;
}

void VCFWriter::open(const char* path) {
    if (strcmp(path, "-") == 0) {
        TV_ASSERT(!is_clone_);
        out_ = new POSIXIOHandle(1, true);
        // Tracks the contigs only; never saved.
        index_ = new LinearIndex(param_);
        path_ = "-";
        return;
    }
    out_ = is_clone_ ? parent_->open(path, "w") : IOHandle::createAutoBGZF(path, "w");
    if (!out_) throw RuntimeError(TV_FORMAT_ERR("%s: Failed to open output file %s\n", name_.c_str(), path));
    path_ = path;
    if (is_clone_) return;
    // The name decides the kind: an index file left beside an earlier output
    // of the same name must not.
    index_ = GenomeIndex::createForOutput(path, param_);
}

void VCFWriter::writeHeader(const VCFHeader& h) {
    h.write(out_);
    if (out_->error()) {
        throw RuntimeError(TV_FORMAT_ERR("%s: Failed to write vcf header to file %s, %s\n", name_.c_str(),
                                         path_.c_str(), out_->strerror()));
    }
}

int VCFWriter::setAsync(thread_coop* pool) { return asyncCache_.start(pool); }

off_t VCFWriter::tell() { return out_->seek(0, SEEK_CUR); }

void VCFWriter::startContig(const char* contig) {
    TV_ASSERT(curContig_ == nullptr);
    beginContig(contig);
}

void VCFWriter::beginContig(const std::string& contig) {
    curContig_ = index_->newContigIndex(contig.c_str());
    curContig_->start(tell());
}

void VCFWriter::endContig(Result* r) {
    TV_ASSERT(curContig_ != nullptr);
    asyncCache_.flush();
    curContig_->done();
    delete r->ci;
    r->ci = curContig_;
    curContig_ = nullptr;
}

void VCFWriter::endCurrentContig() {
    asyncCache_.flush();
    if (!curContig_) return;
    if (curContig_->count > 0 || param_.partial) {
        curContig_->done();
        GenomeIndex::ContigIndex* ci = curContig_;
        curContig_ = nullptr;
        index_->addContigIndex(ci);
    } else {
        delete curContig_;
        curContig_ = nullptr;
    }
}

void VCFWriter::throwWriteError() {
    throw RuntimeError(TV_FORMAT_ERR("%s: Failed to write to file %s, %s\n", name_.c_str(), path_.c_str(),
                                     out_->strerror()));
}

void VCFWriter::merge(Result* r, IOHandle* src) {
    if (!r || !r->ci) {
        endCurrentContig();
        return;
    }
    if (!curContig_ || curContig_->name != r->ci->name) {
        endCurrentContig();
        beginContig(r->ci->name);
    }
    if (r->ci->count > 0) copy(src, r->ci);
}

void VCFWriter::copy(IOHandle* src, GenomeIndex::ContigIndex* ci) {
    BlockMap map;
    int rc = out_->copy(src, ci->start_offset, ci->end_offset, &map);
    if (rc == -1) throw RuntimeError(TV_FORMAT_ERR("%s: Incompatible temp file format\n", name_.c_str()));
    if (rc == -2) {
        throw RuntimeError(TV_FORMAT_ERR("%s: Failed to read from temp file, %s\n", name_.c_str(), src->strerror()));
    }
    if (rc < 0) throwWriteError();
    curContig_->add(*ci, map);
}

void VCFWriter::mergeTempFile(Result* r, const char* path) {
    std::unique_ptr<IOHandle> src(out_->open(path, "r"));
    if (!src) {
        throw RuntimeError(
            TV_FORMAT_ERR("%s: Failed to open temp file %s, %s\n", name_.c_str(), path, strerror(errno)));
    }
    merge(r, src.get());
}

void VCFWriter::close() {
    if (out_) {
        if (!is_clone_) merge(nullptr, parent_);
        int rc = out_->close();
        std::string why = rc < 0 ? out_->strerror() : "";
        delete out_;
        out_ = nullptr;
        asyncCache_.stop();
        if (rc < 0) {
            throw RuntimeError(TV_FORMAT_ERR("%s: Failed to close output file %s, %s\n", name_.c_str(),
                                             path_.c_str(), why.c_str()));
        }
    }
    if (is_clone_) {
        delete curContig_;  // a part left without endContig
        curContig_ = nullptr;
        return;
    }
    if (index_) {
        // Saved after the data file is closed, so that its size and time are final.
        bool ok = path_ == "-" || index_->save(path_.c_str());
        delete index_;
        index_ = nullptr;
        if (!ok) {
            throw RuntimeError(
                TV_FORMAT_ERR("%s: failed to save index for file %s\n", name_.c_str(), path_.c_str()));
        }
    }
}

namespace {

struct DigestCtx {
    DigestCtx() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
    ~DigestCtx() { EVP_MD_CTX_free(ctx); }
    std::string final() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, md, &n);
        return std::string(reinterpret_cast<char*>(md), n);
    }
    EVP_MD_CTX* ctx;
};

// The per-run command-line lines may differ between the files of one output.
const char kCommandLinePrefix[] = "##TalvorenCommandLine.";
constexpr size_t kCommandLinePrefixLen = sizeof kCommandLinePrefix - 1;

}  // namespace

off_t VCFWriter::mergeHeader(IOHandle* src, const char* path, bool copyLines, bool gvcf) {
    DigestCtx digest;
    char buf[1024];
    bool lineStart = true, skipLine = false;
    off_t lineBegin = src->seek(0, SEEK_CUR);
    for (;;) {
        ssize_t n = src->read_until(buf, sizeof buf - 1, '\n');
        if (n < 0) {
            throw RuntimeError(TV_FORMAT_ERR("%s: Failed to read from file %s, %s\n", name_.c_str(), path,
                                             src->strerror()));
        }
        if (n == 0) break;
        if (lineStart) {
            if (buf[0] != '#') break;
            if (gvcf && n >= 6 && memcmp(buf, "#FGQB\t", 6) == 0) break;
            skipLine = size_t(n) >= kCommandLinePrefixLen && memcmp(buf, kCommandLinePrefix, kCommandLinePrefixLen) == 0;
        }
        if (copyLines && out_->write(buf, size_t(n)) != n) throwWriteError();
        if (!skipLine) EVP_DigestUpdate(digest.ctx, buf, size_t(n));
        lineStart = buf[n - 1] == '\n';
        if (lineStart) lineBegin = src->seek(0, SEEK_CUR);
    }
    std::string d = digest.final();
    if (headerDigest_.empty()) {
        headerDigest_ = d;
    } else if (headerDigest_ != d) {
        throw RuntimeError(TV_FORMAT_ERR("%s: Inconsistent header in file %s\n", name_.c_str(), path));
    }
    return lineBegin;
}

void VCFWriter::adoptIndexOf(const GenomeIndex& other) {
    // The output takes the kind and settings of the first merged file's index.
    if (index_->recordCount() != 0 || curContig_) return;
    delete index_;
    index_ = other.newEmpty();
}

std::unique_ptr<GenomeIndex> VCFWriter::loadMergedIndex(const char* path) {
    std::unique_ptr<GenomeIndex> other(index_->newEmpty());
    if (!other->load(path)) {
        throw RuntimeError(TV_FORMAT_ERR("%s: Failed to load index for file %s\n", name_.c_str(), path));
    }
    return other;
}

void VCFWriter::seekMerged(IOHandle* src, off_t pos, const char* path) {
    if (src->seek(pos, SEEK_SET) < 0) {
        throw RuntimeError(TV_FORMAT_ERR("%s: Failed to read from file %s, %s\n", name_.c_str(), path,
                                         src->strerror()));
    }
}

void VCFWriter::merge(const char* path) {
    const off_t written = tell();
    std::unique_ptr<GenomeIndex> other = loadMergedIndex(path);
    // A file without records adds nothing, except its header to an output that
    // has none yet (so that merging only empty files still gives a VCF).
    if (other->recordCount() == 0 && written != 0) return;
    adoptIndexOf(*other);
    std::unique_ptr<IOHandle> src(out_->open(path, "r"));
    if (!src) throw RuntimeError(TV_FORMAT_ERR("%s: Failed to open file %s\n", name_.c_str(), path));
    off_t afterHeader = mergeHeader(src.get(), path, written == 0, false);
    if (other->recordCount() == 0) return;
    seekMerged(src.get(), afterHeader, path);
    // Each file's contigs in its own index order; a contig may continue from
    // one file into the next only as the last of one and the first of the other.
    for (const std::string& contig : contigNames(*other)) {
        GenomeIndex::ContigIndex* ci = other->getContigIndex(contig.c_str());
        if (!ci) continue;
        Result r;
        BorrowedContig lent(*other, r, ci);
        if (ci->count != 0) mergeContigOf(path, contig, &r, src.get());
    }
}

std::vector<std::string> VCFWriter::contigNames(const GenomeIndex& other) {
    std::vector<std::string> names;
    for (const Contig& c : other.contigs()) names.emplace_back(c.name);
    return names;
}

void VCFWriter::mergeContigOf(const char* path, const std::string& contig, Result* r, IOHandle* src) {
    if (index_->hasContigIndex(contig)) {
        throw RuntimeError(TV_FORMAT_ERR("%s: Input file %s out of order\n", name_.c_str(), path));
    }
    merge(r, src);
}

}  // namespace talvoren
