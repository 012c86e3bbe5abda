/*
 * Opens BAM inputs for reading and iterates over windows of them. CRAM is refused, either by its
 * content or by a "CRAM" format name, and a BamIndex is optionally loaded and handed to the
 * handle. Each handle counts its reads and seeks; when BAMCACHE_DUMPSTAT is nonzero, destruction
 * either adds those counts to a parent handle under a shared mutex or prints them.
 * FetchState::fetch chooses index chunks, or reads on from the current position when the new
 * window directly follows the previous one. regionRead then skips records before the window and
 * stops at the first record beyond it. clear() parks the current record in last, and the next
 * fetch makes it current again.
 */
#include "readdata/BamHandle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <strings.h>

#include "base/check.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/bam_index.h"
#include "readdata/bamimpl.h"
#include "readdata/cram_detect.h"

namespace talvoren {

namespace {

// BAMCACHE_DUMPSTAT, read once when the first handle is built.
long dump_stat_level() {
    // The lambda runs once. An unset variable gives 0, and so does text that strtol cannot parse,
    // so statistics stay off in both cases.
    static const long level = [] {
        const char* v = std::getenv("BAMCACHE_DUMPSTAT");
        return v ? std::strtol(v, nullptr, 10) : 0L;
    }();
    return level;
}

// A single mutex for the whole process guards the step that adds a duplicate's counters into its
// statsTarget.
std::mutex& stats_mutex() {
    static std::mutex m;
    return m;
}

[[noreturn]] void refuse_cram(const char* path) {
    throw InvalidArgument(TV_FORMAT_ERR("%s: CRAM input is not supported yet\n", path));
}

// impl is held by a unique_ptr, and so is the index until setIndex takes it. If open or load
// throws, both are deleted instead of leaking.
BAMHandle* open_bam(BAMImpl* impl, const char* path, bool withIndex) {
    std::unique_ptr<BAMImpl> handle(impl);
    handle->open("r");
    if (withIndex) {
        std::unique_ptr<BamIndex> idx(new BamIndex(path, "0"));
        idx->load(path);
        idx->print(stderr);
        handle->setIndex(idx.release());
    }
    return handle.release();
}

}  // namespace

BAMHandle::BAMHandle(const char* p, const char* f, IOHandle* s)
    : path(p ? p : ""), format(f), stream(s) {
    // Called here so that the environment is read when the first handle is built, not first inside
    // a destructor.
    dump_stat_level();
}

BAMHandle::~BAMHandle() {
    if (ownsIndex) delete index;
    // With statistics off, counters are neither merged nor printed. A handle without a parent that
    // never fetched prints nothing.
    if (dump_stat_level() == 0) return;
    if (statsTarget) {
        std::lock_guard<std::mutex> lock(stats_mutex());
        statsTarget->fills += fills;
        statsTarget->seeks += seeks;
        statsTarget->fseeks += fseeks;
        statsTarget->records += records;
        statsTarget->skipped += skipped;
        statsTarget->dropped += dropped;
        statsTarget->fetched += fetched;
    } else if (fills > 0) {
        std::fprintf(stderr,
                     "stat: total %ld/%ld/%ld fills/seeks/fseeks %ld/%ld/%ld/%ld "
                     "records/skipped/dropped/fetched %s\n",
                     long(fills), long(seeks), long(fseeks), long(records), long(skipped), long(dropped),
                     long(fetched), path.c_str());
    }
}

BAMHandle* BAMHandle::openFile(const char* path, FAHandle* reference, bool withIndex) {
    // The check looks at the file's content before any BAMImpl exists, so no handle is built for a
    // CRAM file.
    if (isCramFile(path)) refuse_cram(path);
    return open_bam(new BAMImpl(path), path, withIndex);
}

BAMHandle* BAMHandle::openStream(IOHandle* s, const char* path, const char* const* fmt,
                                 FAHandle* reference, bool withIndex) {
    // A null format pointer, or a name other than "CRAM" in any letter case, opens the stream as
    // BAM.
    if (fmt && *fmt && strcasecmp(*fmt, "CRAM") == 0) refuse_cram(path);
    return open_bam(new BAMImpl(s, path), path, withIndex);
}

void BAMHandle::release_reference_cache(FAHandle*) {
    // Only the CRAM layer caches reference sequences; BAM input keeps none.
}

void BAMHandle::setReference(FAHandle* ref) { reference = ref; }
int BAMHandle::setOptions(const std::map<std::string, std::string>&) { return 1; }
int BAMHandle::error() const { return errorCode; }
const char* BAMHandle::errmsg() const { return errorText.c_str(); }

// The old index is deleted only when it is owned and differs from the new one, so setting the same
// index twice does not free it. Ownership is always taken afterwards.
void BAMHandle::setIndex(BamIndexBase* idx) {
    if (ownsIndex && index != idx) delete index;
    index = idx;
    ownsIndex = 1;
}

void BAMHandle::setHeader(bam_header_t* h) { header = h; }
int64_t BAMHandle::readCount() { return 0; }
int BAMHandle::hasReadCount() { return 0; }

void BAMHandle::setError(int code, const std::string& text) {
    errorCode = code;
    errorText = text;
}

// The header is read lazily on the first call. If readHeader fails, null is returned and header
// stays null, so a later call tries again.
bam_header_t* BAMHandle::getHeader() {
    if (!header && readHeader() < 0) return nullptr;
    return header;
}

bool BAMHandle::checkRecord(const bam1_t* b) const {
    const bam1_core_t& c = b->core;
    // -1 is the value for no contig. The upper bound is checked only when a header is known.
    if (c.tid < -1 || c.mtid < -1) return false;
    if (header && (c.tid >= header->target_count || c.mtid >= header->target_count)) return false;
    // qname_len includes the terminating NUL. For the name "r1" it is 3, and strnlen over 3 bytes
    // must return 2, so an embedded or missing NUL fails the check.
    if (c.qname_len > b->data_len || c.qname_len == 0) return false;
    return strnlen(reinterpret_cast<const char*>(b->data), c.qname_len) == size_t(c.qname_len) - 1;
}

BamIndexBase::~BamIndexBase() = default;

// ---------------------------------------------------------------- FetchState

BAMHandle::FetchState::FetchState(BAMHandle* h) : handle(h) {}

BAMHandle::FetchState::~FetchState() {
    bam_destroy1(last);
    bam_destroy1(cur);
}

void BAMHandle::FetchState::throwReadError(const char* why) const {
    throw RuntimeError(TV_FORMAT_ERR("Failed to read %s: %s\n", handle->path.c_str(), why));
}

// Records without a coordinate sort after every contig and are inside only a tid < 0 window. For
// the window [100,200) with minStart 100, a record at 90..120 gives -1, because it starts before
// minStart. With minStart 0 the same record gives 0, because it ends at or after begin.
int BAMHandle::FetchState::compareWindow(const bam1_t* b) const {
    if (b->core.tid < 0) return tid >= 0 ? 1 : 0;
    if (tid < 0) return -1;
    if (b->core.tid != tid) return b->core.tid < tid ? -1 : 1;
    const int64_t pos = b->core.pos;
    const int64_t recEnd = bam_endpos(b);
    if (pos >= int64_t(end)) return 1;
    if (int64_t(begin) > recEnd) return -1;
    if (pos < int64_t(minStart)) return -1;
    return 0;
}

// A record parked by clear() is restored to cur first, so a window that follows the previous one
// can begin with the record that ended it.
void BAMHandle::FetchState::fetch(int t, uint32_t b, uint32_t e, uint32_t ms) {
    if (!handle) return;
    ++handle->fills;
    if (last) {
        bam_destroy1(cur);
        cur = last;
        last = nullptr;
    }
    // Leaving a contig window positions the file at the no-coordinate records and reads the first
    // one. If the window was already tid < 0, cur keeps the restored record.
    if (t < 0) {
        if (tid >= 0) {
            if (handle->seekNoCoor() < 0) throwReadError("corrupted or truncated");
            if (!readNoCoor()) clear();
        }
        tid = t;
        begin = end = minStart = 0;
        chunkIndex = -1;
        return;
    }
    // After windows [0,1000) and then [1000,2000) with minStart 1000 on the same contig, linear
    // reading continues. The single chunk runs from the current position to the end of the file,
    // and the index is not queried.
    if (t == tid && end == ms && ms == b && linear) {
        chunks.assign(1, IndexChunk{static_cast<uint64_t>(handle->tell()), UINT64_MAX});
    } else {
        chunks.clear();
        if (!handle->index)
            throw RuntimeError(TV_FORMAT_ERR("Index not loaded for BAM file %s\n", handle->path.c_str()));
        handle->index->queryChunks(t, b, e, chunks);
        linear = 0;
    }
    tid = t;
    begin = b;
    end = e;
    minStart = ms;
    chunkIndex = -1;
    // This branch is reached only on the continuation path, since the index path clears linear. A
    // parked record inside the window becomes current, and one beyond it leaves the window empty.
    // One before the window falls through: the seek is then a no-op, and reading goes on.
    if (cur && linear) {
        // The record parked beyond the previous window is the next one in file order.
        const int where = compareWindow(cur);
        if (where == 0) {
            chunkIndex = 0;
            return;
        }
        if (where > 0) {
            clear();
            return;
        }
    }
    chunkIndex = 0;
    // No chunk means no record overlaps the window. clear() parks whatever record cur holds for
    // the next fetch.
    if (chunks.empty()) {
        clear();
        return;
    }
    seek(chunks[0].begin);
    if (!regionRead()) clear();
}

// A seek to the current position is not counted. fseeks counts only a change of the compressed
// block address, the upper 48 bits: 0x10000 to 0x10020 counts as a seek but not as an fseek.
void BAMHandle::FetchState::seek(uint64_t voffset) {
    const uint64_t before = static_cast<uint64_t>(handle->tell());
    if (before == voffset) return;
    ++handle->seeks;
    if (handle->seek(static_cast<int64_t>(voffset)) < 0) throwReadError("corrupted or truncated");
    if ((before >> 16) != (voffset >> 16)) ++handle->fseeks;
}

bool BAMHandle::FetchState::regionRead() {
    for (;;) {
        // The tid is reset so that the exhausted check below sees only a record read in this pass,
        // never one left from an earlier chunk.
        if (cur) cur->core.tid = -1;
        bool exhausted = uint64_t(handle->tell()) >= chunks[chunkIndex].end;
        if (!exhausted) {
            const int r = handle->bam_read1(cur);
            if (r < 0) throwReadError(handle->errmsg());
            if (r == 0) {
                bam_destroy1(cur);
                cur = nullptr;
                return false;
            }
            // A position past the chunk end after the read means the record was not wholly inside
            // that chunk, so it is not returned.
            exhausted = uint64_t(handle->tell()) > chunks[chunkIndex].end;
        }
        if (!exhausted) {
            ++handle->records;
            const int where = compareWindow(cur);
            if (where < 0) {
                ++handle->skipped;
                continue;
            }
            // The record stays in cur, where a later clear() parks it for the next window.
            if (where > 0) {
                ++handle->dropped;
                return false;
            }
            // In a coordinate-sorted file, every later record starts at or after this one. So the
            // remaining chunks are replaced by reading on to the end of the file, and
            // compareWindow stops at the first record beyond end.
            if (!linear && cur->core.pos >= int64_t(begin)) {
                // The first record that starts inside the window: read on in file order.
                chunks.resize(chunkIndex + 1);
                chunks[chunkIndex].end = UINT64_MAX;
                linear = 1;
            }
            return true;
        }
        // The chunk is exhausted.
        if (cur && cur->core.tid == tid && int64_t(cur->core.pos) >= int64_t(end)) {
            ++handle->dropped;
            return false;
        }
        if (++chunkIndex >= int32_t(chunks.size())) return false;
        seek(chunks[chunkIndex].begin);
    }
}

// No window test is made: the no-coordinate records are read in file order until the end of the
// file.
bool BAMHandle::FetchState::readNoCoor() {
    const int r = handle->bam_read1(cur);
    if (r < 0) throwReadError(handle->errmsg());
    if (r == 0) {
        bam_destroy1(cur);
        cur = nullptr;
        return false;
    }
    ++handle->records;
    return true;
}

// This assert fails if clear() has parked a record that no fetch has taken back yet.
void BAMHandle::FetchState::next() {
    TV_ASSERT(!last);
    if (!handle) return;
    const bool found = tid >= 0 ? regionRead() : readNoCoor();
    if (!found) clear();
}

// At most one record is ever parked; a second clear() before a fetch trips the assert.
void BAMHandle::FetchState::clear() {
    TV_ASSERT(!last);
    last = cur;
    cur = nullptr;
}

}  // namespace talvoren
