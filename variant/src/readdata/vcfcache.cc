/*
 * Reads the records of an indexed VCF file region by region into a window of cached events, whose
 * line text lives in a linked list of malloc'd blocks. advance() moves the window: going backwards
 * clears everything, and going forwards frees the front blocks whose records all end before the
 * new start and calls fill() for the part still missing. fill() starts from the contig index's
 * chunks after a fresh query, then reads on linearly to the contig's end offset, and it grows the
 * block size when one line exceeds a whole block. Copies share the original's index and add their
 * statistics to the original's when destroyed. Default-size blocks are recycled through a
 * per-thread free list.
 */
#include "readdata/vcfcache.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "base/check.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/fasta_reader.h"
#include "readdata/iohandle.h"
#include "readdata/readdata_switches.h"
#include "readdata/vcfheader.h"

namespace talvoren {

// A cache block: this header, then line text, each line ending in a NUL.
// Events point into the text, so a block is released with its events.
struct VCFCache::Block {
    Block* next;
    uint32_t used;      // bytes of text in use
    // capacity is measured without the header, so size() adds the header back to give the malloc'd
    // size.
    uint32_t capacity;  // bytes of text room: the block size less this header
    // allocBlock starts minPos at UINT32_MAX and maxEnd at 0, so the first record kept sets both.
    uint32_t minPos;    // smallest pos and largest end of the records kept here
    uint32_t maxEnd;
    char* text() { return reinterpret_cast<char*>(this + 1); }
    int32_t size() const { return int32_t(capacity + sizeof(Block)); }
};

namespace {

// Only default-size blocks taken from malloc are counted; blocks reused from a free list are not.
std::atomic<uint64_t> defaultBlocksAllocated{0};  // cbz: default-size blocks ever allocated
std::mutex statsMutex;                            // guards the statistics of opening handles

// Default-size blocks given back on this thread, reused before allocating;
// freed when the thread ends.
struct FreeBlocks {
    VCFCache::Block* head = nullptr;
    ~FreeBlocks();
};
// Each thread has its own list, so pushing and popping need no lock, and a block is reused only on
// the thread that released it.
thread_local FreeBlocks freeBlocks;

}  // namespace

FreeBlocks::~FreeBlocks() {
    while (head) {
        VCFCache::Block* b = head;
        head = b->next;
        free(b);
    }
}

// The first bytes of the file must read "##fileformat=VCFv<major>.<minor>" with major 4. For
// example "VCFv4.2" passes and "VCFv3.3" is rejected. The unique_ptrs hand the handle and index to
// the object only after every check passes, so a throw frees both.
VCFCache::VCFCache(const char* p, const GenomeIndex::Param& param) : path(p) {
    std::unique_ptr<IOHandle> file(IOHandle::createAutoBGZF(p, "r"));
    if (!file) throw RuntimeError(TV_FORMAT_ERR("Failed to open vcf file %s: %s\n", p, strerror(errno)));
    char head[1024];
    ssize_t n = file->read(head, sizeof head - 1);
    if (n < 0) throw RuntimeError(TV_FORMAT_ERR("Failed to read vcf file %s: %s\n", p, file->strerror()));
    if (n == 0) throw RuntimeError(TV_FORMAT_ERR("Empty vcf file %s\n", p));
    head[n] = '\0';
    int major = 0, minor = 0;
    if (sscanf(head, "##fileformat=VCFv%d.%d", &major, &minor) != 2)
        throw RuntimeError(TV_FORMAT_ERR("Unrecognized format for vcf file %s\n", p));
    if (major != 4) throw RuntimeError(TV_FORMAT_ERR("Unsupported format v%d.%d for vcf file %s\n", major, minor, p));
    std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(p, param));
    if (!idx->load(p)) throw RuntimeError(TV_FORMAT_ERR("Failed to load index for %s\n", p));
    index = idx.release();
    io = file.release();
}

// A copy has its own handle from dup(), keeps the original's possibly grown block size, and points
// statsTarget at the original's stats. The original must therefore outlive its copies.
VCFCache::VCFCache(const VCFCache& other)
    : path(other.path), index(other.index), isClone(true), statsTarget(const_cast<Stats*>(&other.stats)),
      blockSize(other.blockSize) {
    io = other.io->dup();
    if (!io) throw RuntimeError(TV_FORMAT_ERR("Failed to open vcf file %s: %s\n", path.c_str(), strerror(EINVAL)));
}

VCFCache::~VCFCache() {
    clearCache();
    if (contig) index->release(contig);
    contig = nullptr;
    delete io;
    if (!isClone) delete index;
    if (vcf_cache_settings().dump_stat) {
        // A copy adds its counters to the original's under statsMutex, and keeps the larger of the
        // two block-count and block-size peaks. Only the original prints.
        if (isClone) {
            std::lock_guard<std::mutex> lock(statsMutex);
            statsTarget->fills += stats.fills;
            statsTarget->seeks += stats.seeks;
            statsTarget->records += stats.records;
            statsTarget->skipped += stats.skipped;
            statsTarget->dropped += stats.dropped;
            statsTarget->fetched += stats.fetched;
            if (stats.cbn > statsTarget->cbn) statsTarget->cbn = stats.cbn;
            if (stats.cbs > statsTarget->cbs) statsTarget->cbs = stats.cbs;
        } else {
            std::lock_guard<std::mutex> lock(statsMutex);
            const uint64_t defaultSize = (uint64_t)vcf_cache_settings().block_size;
            // The reported largest block size is never below the default block size.
            if (stats.cbs < defaultSize) stats.cbs = defaultSize;
            fprintf(stderr,
                    "stat: %lu/%lu fills/seeks %lu/%lu/%lu/%lu records/skipped/dropped/fetched %lu/%lu/%lu "
                    "cbs/cbn/cbz %s\n",
                    (unsigned long)stats.fills, (unsigned long)stats.seeks, (unsigned long)stats.records,
                    (unsigned long)stats.skipped, (unsigned long)stats.dropped, (unsigned long)stats.fetched,
                    (unsigned long)stats.cbs, (unsigned long)stats.cbn,
                    (unsigned long)defaultBlocksAllocated.load(), path.c_str());
        }
    }
    while (head) {
        Block* b = head;
        head = b->next;
        free(b);
    }
}

// ---- blocks ----------------------------------------------------------------

VCFCache::Block* VCFCache::allocBlock(int32_t size) {
    const int32_t defaultSize = vcf_cache_settings().block_size;
    Block* b = nullptr;
    // A default-size request takes a block from this thread's free list first. Any other size is
    // always malloc'd and may raise the largest-size statistic.
    if (size == defaultSize && freeBlocks.head) {
        b = freeBlocks.head;
        freeBlocks.head = b->next;
    } else {
        b = static_cast<Block*>(malloc(size));
        if (!b) throw std::bad_alloc();
        if (size == defaultSize)
            ++defaultBlocksAllocated;
        else if ((uint64_t)size > stats.cbs)
            stats.cbs = (uint64_t)size;
    }
    b->next = nullptr;
    b->used = 0;
    b->capacity = uint32_t(size) - uint32_t(sizeof(Block));
    b->minPos = UINT32_MAX;
    b->maxEnd = 0;
    return b;
}

void VCFCache::releaseBlock(Block* b, bool recycle) {
    // Only default-size blocks go to the free list, and only when asked; all other blocks are
    // freed.
    if (recycle && b->size() == vcf_cache_settings().block_size) {
        b->next = freeBlocks.head;
        freeBlocks.head = b;
    } else {
        free(b);
    }
}

void VCFCache::pushBlock(Block* b) {
    b->next = nullptr;
    if (tail)
        tail->next = b;
    else
        head = b;
    tail = b;
    ++blockCount;
}

void VCFCache::noteBlockCount() {
    if ((uint64_t)blockCount > stats.cbn) stats.cbn = (uint64_t)blockCount;
}

void VCFCache::clearCache() {
    // The peak block count is recorded before the count is reset.
    noteBlockCount();
    while (head) {
        Block* b = head;
        head = b->next;
        releaseBlock(b, true);
    }
    tail = nullptr;
    blockCount = 0;
    // Events read past the window's end are counted as dropped before all events go. The events go
    // with the blocks because they point into them.
    for (const Event& e : events)
        if (e.pos >= windowEnd) ++stats.dropped;
    events.clear();
}

void VCFCache::releaseFront(uint32_t start) {
    noteBlockCount();
    // Blocks leave only from the front, and only while every record in the block ends at or before
    // start. The first block holding a record that reaches past start keeps all the blocks behind
    // it. The events of a released block sit at the front of the deque and are found by their line
    // pointers falling inside its text.
    while (head && head->maxEnd <= start) {
        Block* b = head;
        const char* lo = b->text();
        const char* hi = lo + b->used;
        while (!events.empty() && events.front().line >= lo && events.front().line < hi) events.pop_front();
        head = b->next;
        if (!head) tail = nullptr;
        --blockCount;
        // Released front blocks are recycled for a copy and freed for the original.
        releaseBlock(b, isClone);
    }
}

void VCFCache::setCacheBlockSize(unsigned n) {
    // The size may change only while no block is cached.
    TV_ASSERT(head == nullptr);
    unsigned bits = 0;
    while (bits < 31 && (n >> bits) > 1) ++bits;  // floor(log2 n)
    // This gives the smallest power of two above n: 1000 gives 1024, 1024 gives 2048, and 0 or 1
    // give 2.
    const uint64_t size = bits + 1 >= 32 ? (1ull << 31) : (1ull << (bits + 1));
    // A size not above the default, or above INT32_MAX (for n of 2^31 or more), leaves 0, which
    // means the default size.
    blockSize = size > (uint64_t)vcf_cache_settings().block_size && size <= (uint64_t)INT32_MAX ? int32_t(size) : 0;
}

// ---- header and contigs ----------------------------------------------------

void VCFCache::readHeader(VCFHeader& header) {
    // The read position is saved and restored, so reading by region can continue after the header
    // is read.
    const off_t mark = io->seek(0, SEEK_CUR);
    io->seek(0, SEEK_SET);
    (void)header.read(io);
    io->seek(mark, SEEK_SET);
}

const VCFCache::Event* VCFCache::readFirstEvent(VCFHeader& header, std::vector<char>& buffer) {
    const off_t mark = io->seek(0, SEEK_CUR);
    io->seek(0, SEEK_SET);
    (void)header.read(io);
    off_t lineStart = io->seek(0, SEEK_CUR);
    const int32_t maxSize = vcf_cache_settings().max_record_size;
    int32_t s = vcf_cache_settings().block_size;
    // The guard puts the read position back on every return and every throw.
    struct Restore {
        IOHandle* io;
        off_t mark;
        ~Restore() { io->seek(mark, SEEK_SET); }
    } restore{io, mark};
    if (s > maxSize) return nullptr;
    for (;;) {
        buffer.resize(size_t(s));
        // The buffer holds an Event followed by the line text, so the returned event stays valid
        // only while `buffer` is unchanged.
        char* text = buffer.data() + sizeof(Event);
        const size_t room = size_t(s) - sizeof(Event) - 1;
        ssize_t n = io->read_until(text, room, '\n');
        if (n < 0)
            throw RuntimeError(TV_FORMAT_ERR("Failed to read vcf file %s, %s\n", path.c_str(), io->strerror()));
        if (n == 0) return nullptr;
        if (text[n - 1] == '\n') {
            text[n - 1] = '\0';
            // Comment lines after the header are skipped, and the retry point moves past them.
            if (text[0] == '#') {
                lineStart = io->seek(0, SEEK_CUR);
                continue;
            }
            Event* ev = reinterpret_cast<Event*>(buffer.data());
            const int rc = ev->parse(text);
            if (rc < 0) throwBadLine(rc, text);
            return ev;
        }
        // A line without a newline that stopped short of the room means the file ended mid-line.
        if ((size_t)n < room) throw RuntimeError(TV_FORMAT_ERR("Truncated vcf file %s\n", path.c_str()));
        if (s >= maxSize)
            throw RuntimeError(
                TV_FORMAT_ERR("Cannot handle vcf lines longer than %d in file %s\n", (int)n, path.c_str()));
        io->seek(lineStart, SEEK_SET);
        // A line that does not fit is read again from its start into a buffer twice as large,
        // capped at the maximum. Example: 4096 and a maximum of 16384 try 8192, then 16384, and
        // then throw.
        s = s > maxSize / 2 ? maxSize : s * 2;
    }
}

const std::map<std::string, std::vector<Contig>>::value_type* VCFCache::chooseGroup(
    const std::map<std::string, std::vector<Contig>>& groups) {
    if (groups.empty()) return nullptr;
    // A single group is returned without checking its names against the index.
    if (groups.size() == 1) return &*groups.begin();
    std::map<std::string, int> known;
    for (const Contig& c : index->contigs()) known.emplace(c.name, 0);
    const std::map<std::string, std::vector<Contig>>::value_type* best = nullptr;
    size_t bestCount = 0;
    for (const auto& g : groups) {
        size_t count = 0;
        for (const Contig& c : g.second) count += known.count(c.name);
        // The comparison is strict, so on a tie the group earliest in map order wins.
        if (!best || count > bestCount) {
            best = &g;
            bestCount = count;
        }
    }
    return best;
}

bool VCFCache::checkContigs(const std::vector<Contig>& ref, const std::map<std::string, int>& refIndex,
                            bool reportMissing) {
    VCFHeader header;
    readHeader(header);
    return checkHeaderContigs(header, ref, refIndex, reportMissing);
}

bool VCFCache::checkHeaderContigs(const VCFHeader& header, const std::vector<Contig>& ref,
                                  const std::map<std::string, int>& refIndex, bool reportMissing) {
    const std::map<std::string, std::vector<Contig>> groups = header.getContigs();
    const auto* group = chooseGroup(groups);
    if (!group) return true;
    bool ok = true;
    bool matched = false;
    for (const Contig& c : group->second) {
        auto it = refIndex.find(c.name);
        if (it == refIndex.end()) {
            if (reportMissing) {
                fprintf(stderr, err_fmt(TV_ERRFMT("Contig %s from the vcf file %s is not present in the reference\n")),
                        c.name, path.c_str());
                ok = false;
            }
            continue;
        }
        const Contig& r = ref[it->second];
        // A length of UINT32_MAX counts as unknown and matches any reference contig. Otherwise
        // both the length and the tag must be equal.
        if (c.length == UINT32_MAX || (c.length == r.length && c.tag == r.tag)) {
            matched = true;
            continue;
        }
        fprintf(stderr, err_fmt(TV_ERRFMT("Contig %s has a different size in the vcf file %s than in the reference\n")),
                c.name, path.c_str());
        ok = false;
    }
    // When no contig matches, only a warning is printed; the result depends only on missing or
    // different contigs.
    if (!group->second.empty() && !matched)
        fprintf(stderr, "Warning: Contigs in the vcf file %s do not match any contigs in the reference\n",
                path.c_str());
    return ok;
}

const std::vector<Contig>& VCFCache::getContigs() {
    const std::vector<Contig>& list = index->contigs();
    // The lengths are completed only when the index's first contig has length 0. A copy never does
    // this because it shares the original's index. Contigs not named in the header keep their
    // length.
    if (isClone || list.empty() || list[0].length != 0) return list;
    VCFHeader header;
    readHeader(header);
    const std::map<std::string, std::vector<Contig>> groups = header.getContigs();
    const auto* group = chooseGroup(groups);
    std::map<std::string, uint32_t> lengths;
    if (group)
        for (const Contig& c : group->second) lengths.emplace(c.name, c.length);
    std::vector<Contig> completed = list;
    for (Contig& c : completed) {
        auto it = lengths.find(c.name);
        if (it != lengths.end()) c.length = it->second;
    }
    index->setContigs(completed);
    return index->contigs();
}

bool checkVcfContigs(FAHandle* ref, const char* vcfPath, bool reportMissing) {
    if (!ref) return true;
    std::vector<Contig> contigs;
    std::map<std::string, int> places;
    ref->getContigs(contigs, places);
    VCFCache vcf(vcfPath, GenomeIndex::Param());
    return vcf.checkContigs(contigs, places, reportMissing);
}

// ---- reading by region -----------------------------------------------------

void VCFCache::setContig(const char* name) {
    GenomeIndex::ContigIndex* ci = name ? index->getContigIndex(name) : nullptr;
    // A contig index obtained here is held until the contig changes. When the same contig is asked
    // for again, the extra reference is released, so exactly one stays held.
    if (ci != contig) {
        clearCache();
        windowStart = windowEnd = 0;
        linear = false;
        GenomeIndex::ContigIndex* previous = contig;
        contig = ci;
        if (previous) index->release(previous);
    } else if (ci) {
        index->release(ci);
    }
}

void VCFCache::advance(uint32_t start, uint32_t end) {
    // Moving the start backwards drops the whole window. An end of 0 then only resets it.
    if (start < windowStart) {
        clearCache();
        windowStart = start;
        windowEnd = 0;
        linear = false;
        if (end == 0) return;
        fill(start, end, 0);
    } else {
        if (start > windowStart) {
            releaseFront(start);
            windowStart = start;
        }
        if (windowEnd >= end) return;
        const uint32_t minSkip = (uint32_t)vcf_cache_settings().min_skip;
        // A start within min_skip past the window's end is pulled back to the end, so fill() can
        // keep reading linearly instead of seeking. Example: min_skip 1000, windowEnd 5000 and
        // start 5600 read on from 5000.
        if (windowEnd != 0 && (uint64_t)start < (uint64_t)windowEnd + minSkip) start = windowEnd;
        fill(start, end, windowEnd);
    }
    uint32_t newEnd = end;
    // fill() keeps the first record starting at or past end, so the window reaches that record's
    // position.
    if (!events.empty() && events.back().pos > newEnd) newEnd = events.back().pos;
    windowEnd = newEnd;
}

// Events are held in file order, so the scan stops at the first one starting at or past end. It
// returns those that reach past start. The pointers stay valid until the cache changes.
void VCFCache::getEvents(uint32_t start, uint32_t end, std::vector<const Event*>& out) {
    for (const Event& e : events) {
        if (e.pos >= end) break;
        if (e.end > start) {
            out.push_back(&e);
            ++stats.fetched;
        }
    }
}

void VCFCache::throwBadLine(int rc, const char* line) {
    // The message prints the line text up to its first NUL and the text after it.
    if (rc == -2)
        throw RuntimeError(TV_FORMAT_ERR("Invalid END value in vcf file %s at %s:%s: END must be a number not below POS\n",
                                         path.c_str(), line, line + strlen(line) + 1));
    throw RuntimeError(TV_FORMAT_ERR("Corrupted vcf file %s\n", path.c_str()));
}

void VCFCache::fill(uint32_t begin, uint32_t end, uint32_t prevEnd) {
    if (!contig) return;
    ++stats.fills;
    std::vector<Chunk> chunks;
    // A fill that continues exactly where the previous linear read ended reads on from the current
    // position to the contig's end offset, with no seek. Any other fill clears the cache and
    // queries the index.
    if (linear && begin == prevEnd) {
        chunks.emplace_back(io->seek(0, SEEK_CUR), contig->end_offset);
    } else {
        linear = false;
        clearCache();
        // A contig with no chunks for the range leaves the cache empty.
        if (!contig->query(begin, end, chunks) || chunks.empty()) return;
        io->seek(chunks[0].first, SEEK_SET);
        ++stats.seeks;
    }
    const int32_t defaultSize = vcf_cache_settings().block_size;
    const int32_t maxSize = vcf_cache_settings().max_record_size;
    size_t ci = 0;
    // The block being filled; `inQueue` when it is the queue's tail already.
    Block* blk = tail;
    bool inQueue = blk != nullptr;
    // Filling continues in the queue's tail when there is one, so its free space is used first.
    if (!blk) blk = allocBlock(blockSize ? blockSize : defaultSize);
    // At the end, and when reading fails, a block not yet in the queue joins
    // it when it holds lines (events point into them) and is released otherwise.
    struct Unqueued {
        VCFCache* cache;
        Block*& blk;
        bool& inQueue;
        ~Unqueued() {
            if (inQueue) return;
            if (blk->used > 0)
                cache->pushBlock(blk);
            else
                cache->releaseBlock(blk, cache->isClone);
        }
    } unqueued{this, blk, inQueue};
    uint32_t partial = 0;      // bytes of an unfinished line at blk->text() + blk->used
    off_t lineOffset = 0;      // file position of the line being read
    bool firstLine = true;
    // wasLinear records whether this fill continued an earlier read, before the first line can
    // switch linear on.
    const bool wasLinear = linear;

    for (;;) {
        if (partial == 0) {
            // Between lines: follow the chunk list.
            off_t p = io->seek(0, SEEK_CUR);
            bool more = true;
            // Chunks the position has already passed are skipped, and a seek is made only across a
            // gap to the next chunk.
            while (p >= chunks[ci].second) {
                if (++ci == chunks.size()) {
                    more = false;
                    break;
                }
                if (p < chunks[ci].first) {
                    p = io->seek(chunks[ci].first, SEEK_SET);
                    ++stats.seeks;
                }
            }
            if (!more) break;
            lineOffset = p;
        }
        char* lineStart = blk->text() + blk->used;
        const uint32_t room = blk->capacity - blk->used - 1 - partial;  // one byte kept for the NUL
        ssize_t n = 0;
        // With no room left, n stays 0 and the partial line moves to a new block below.
        if (room > 0) {
            n = io->read_until(lineStart + partial, room, '\n');
            if (n < 0)
                throw RuntimeError(TV_FORMAT_ERR("Failed to read vcf file %s, %s\n", path.c_str(), io->strerror()));
            if (n == 0) {
                if (partial) throw RuntimeError(TV_FORMAT_ERR("Truncated vcf file %s\n", path.c_str()));
                break;
            }
        }
        if (n > 0 && lineStart[partial + n - 1] == '\n') {
            const uint32_t length = partial + uint32_t(n);  // with the line feed, now the NUL
            lineStart[length - 1] = '\0';
            partial = 0;
            // Comment lines are not kept: used does not advance, so the next line overwrites them.
            if (lineStart[0] == '#') continue;
            ++stats.records;
            Event ev;
            const int rc = ev.parse(lineStart);
            if (rc < 0) throwBadLine(rc, lineStart);
            // A record of another contig means the index pointed to the wrong place in the file.
            if (contig->name != lineStart) throw RuntimeError(TV_FORMAT_ERR("Corrupted index for %s\n", path.c_str()));
            if (linear) {
                // The first record of a continued read must end past begin, or the file is not
                // sorted.
                if (firstLine && wasLinear && ev.end <= begin)
                    throw RuntimeError(TV_FORMAT_ERR("Unsorted vcf file %s\n", path.c_str()));
            } else {
                // After a seek, a first record starting at or past end means nothing is in range.
                // Otherwise reading turns linear from this record's offset to the contig's end, so
                // later reads need no index.
                if (ev.pos >= end) {
                    ++stats.dropped;
                    break;
                }
                chunks.assign(1, Chunk(lineOffset, contig->end_offset));
                ci = 0;
                linear = true;
            }
            firstLine = false;
            // A record ending before the window's start is counted as skipped, and its text is
            // overwritten because used does not advance.
            if (ev.end <= windowStart) {
                ++stats.skipped;
                continue;
            }
            events.push_back(ev);
            if (ev.pos < blk->minPos) blk->minPos = ev.pos;
            if (ev.end > blk->maxEnd) blk->maxEnd = ev.end;
            blk->used += length;
            // The first record at or past end is kept and ends the fill.
            if (ev.pos >= end) break;
            continue;
        }
        // A read that stopped short of the room without a newline means the file ended mid-line.
        if (n > 0 && (uint32_t)n < room)
            throw RuntimeError(TV_FORMAT_ERR("Truncated vcf file %s\n", path.c_str()));
        // The line does not fit the block's free space.
        partial += uint32_t(n);
        int32_t nextSize = blockSize ? blockSize : defaultSize;
        // A line that fills an empty block doubles the block size, capped at the maximum, and the
        // new size sticks for the rest of this handle's blocks. Example: 65536 becomes 131072.
        if (blk->used == 0) {
            // One line larger than a whole block: grow the handle's blocks.
            const int32_t current = blk->size();
            if (current >= maxSize)
                throw RuntimeError(TV_FORMAT_ERR("Cannot handle vcf lines longer than %d in file %s\n", (int)partial,
                                                 path.c_str()));
            nextSize = current > maxSize / 2 ? maxSize : current * 2;
            blockSize = nextSize;
        }
        Block* fresh = allocBlock(nextSize);
        // The partial line moves to the fresh block, and reading resumes after it.
        memcpy(fresh->text(), lineStart, partial);
        // The old block joins the queue only when it holds lines; an empty one is released.
        if (blk->used > 0) {
            if (!inQueue) pushBlock(blk);
        } else {
            TV_ASSERT(!inQueue);  // the queue's tail always holds lines
            releaseBlock(blk, isClone);
        }
        blk = fresh;
        inQueue = false;
    }
}

}  // namespace talvoren
