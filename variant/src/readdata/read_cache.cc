/*
 * Keeps the reads of one contig, merged from every input in record order, for a window that moves
 * forward along the contig. setContig picks the contig, advance loads records through a heap merge
 * of the inputs' fetch states, and fetch hands out the cached reads overlapping a span while
 * deleting those the window has passed. Each record runs through the raw filters, becomes a
 * BAMRead with merged contig numbering, then runs through the read filters. A clone shares the
 * header but uses its own duplicated handles and filters.
 */
#include "readdata/read_cache.h"

#include <algorithm>
#include <utility>

#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/read_file_header.h"
#include "readdata/read_filter.h"
#include "readdata/read_group_modifier.h"
#include "readdata/readdata_switches.h"

namespace talvoren {

// Takes the modifiers before build so their raw filters can be collected and release can delete
// them if build fails.
ReadCache::ReadCache(std::vector<BAMHandle*>& in, std::vector<ReadHeaderModifier*>&& mods) {
    modifiers = std::move(mods);
    build(in, &modifiers);
}

ReadCache::ReadCache(std::vector<BAMHandle*>& in) { build(in, nullptr); }

ReadCache::ReadCache(Clone, ReadFileHeader* h) : header(h), is_clone(true) {}

void ReadCache::build(std::vector<BAMHandle*>& in, std::vector<ReadHeaderModifier*>* mods) {
    try {
        header = new ReadFileHeader(in, mods, 1);
        for (ReadHeaderModifier* m : modifiers)
            if (RawReadFilter* f = m->rawFilter()) rawFilters.push_back(f);
        createStates();
    } catch (...) {
        release();
        throw;
    }
}

// Resets the contig and loaded count and makes one fetch state per input; heap_ is reserved to
// that count, its largest size in load.
void ReadCache::createStates() {
    tid = -1;
    loaded = 0;
    const size_t n = is_clone ? inputs.size() : header->inputs.size();
    states.clear();
    states.reserve(n);
    for (size_t i = 0; i < n; ++i) states.emplace_back(input(static_cast<int>(i))->newFetchState());
    heap_.reserve(n);
}

ReadCache* ReadCache::clone(FAHandle* reference) {
    // Held by unique_ptr so a failing dup or filter clone deletes the partial copy, whose release
    // leaves the shared header alone.
    std::unique_ptr<ReadCache> c(new ReadCache(Clone{}, header));
    c->readFilters.reserve(readFilters.size());
    for (ReadFilter* f : readFilters) c->readFilters.push_back(f->clone(reference));
    for (RawReadFilter* f : rawFilters) c->rawFilters.push_back(f->clone());
    for (BAMHandle* h : header->inputs) {
        BAMHandle* d = h->dup();
        if (!d) throw RuntimeError(TV_FORMAT_ERR("Failed to read %s: %s\n", h->path.c_str(), h->errmsg()));
        c->inputs.push_back(d);
    }
    c->createStates();
    return c.release();
}

ReadCache::~ReadCache() { release(); }

void ReadCache::release() {
    clear();
    states.clear();  // before the handles they read through
    for (ReadFilter* f : readFilters) delete f;
    readFilters.clear();
    for (RawReadFilter* f : rawFilters) delete f;
    rawFilters.clear();
    for (ReadHeaderModifier* m : modifiers) delete m;
    modifiers.clear();
    for (BAMHandle* h : inputs) delete h;
    inputs.clear();
    if (!is_clone) delete header;
    header = nullptr;
}

BAMHandle* ReadCache::input(int i) const { return is_clone ? inputs[i] : header->inputs[i]; }

void ReadCache::setReadFilters(std::vector<ReadFilter*>&& filters) {
    for (ReadFilter* f : readFilters) delete f;
    readFilters = std::move(filters);
    filters.clear();
}

// A null or unknown name, or a negative index, clears the cache and selects no contig; another
// contig drops the cached reads, while the same one keeps them.
const Contig* ReadCache::setContig(const char* name) {
    auto it = name ? header->contigIndex.find(name) : header->contigIndex.end();
    if (it == header->contigIndex.end() || it->second < 0) {
        tid = -1;
        clear();
        return nullptr;
    }
    if (it->second != tid) {
        clear();
        tid = it->second;
    }
    return &header->contigs[tid];
}

void ReadCache::clear() {
    for (Read* r : reads) {
        // Reads starting at or past the loaded end count as dropped for their input.
        if (r->pos >= end) ++input(r->input)->dropped;
        delete r;
    }
    reads.clear();
    begin = end = 0;
}

void ReadCache::advance(Locus b, Locus e) {
    if (b < begin) clear();  // moved backwards: everything is reloaded
    // Example: loaded end 1000, min_fill_size 500, request [1100, 1200): newEnd = max(1200, 1500)
    // = 1500; loading reads on from 1000 when 1100 is within min_skip_dist of it, else starts at
    // 1100, passing 1000 as minStart either way.
    const Locus old = end;
    begin = b;
    // The loaded span already reaches e: only begin moves, and fetch prunes the reads behind it.
    if (old >= e) return;
    const ReadCacheSettings& s = read_cache_settings();
    const int64_t filled = std::min<int64_t>(int64_t(old) + s.min_fill_size, UINT32_MAX);
    const Locus newEnd = std::max<Locus>(e, static_cast<Locus>(filled));
    const bool readOn = old != 0 && int64_t(b) < int64_t(old) + s.min_skip_dist;
    // begin is already the new start, which load's skipping compares against; end is set only
    // after loading.
    load(readOn ? old : b, newEnd, old);
    end = newEnd;
}

void ReadCache::load(Locus from, Locus to, Locus minStart) {
    if (tid < 0) return;
    heap_.clear();
    for (size_t i = 0; i < states.size(); ++i) {
        const int t = header->inputTids[i][tid];
        if (t < 0) continue;  // the input does not have the contig
        BAMHandle::FetchState* st = states[i].get();
        st->fetch(t, from, to, minStart);
        if (st->cur) heap_.push_back({st, static_cast<int>(i)});
    }
    // While no kept record has started at or after begin, records that end
    // at or before it (read on from an earlier loaded end) are skipped. A
    // record of zero reference length counts as one base, as in fetch, so
    // that one starting right at begin is kept.
    Locus highest = from;
    // Example with begin 100: a record at 90 ending at 100 is skipped; one at 100 of zero length
    // counts as ending at 101, is kept and raises highest to 100, so later records are not tested.
    auto take = [&](bam1_t* r, int i) {
        if (highest < begin) {
            const Locus start = static_cast<Locus>(r->core.pos);
            const Locus stop = bam_endpos(r);
            if ((stop == start ? start + 1 : stop) <= begin) {
                ++input(i)->skipped;
                return;
            }
            highest = std::max(highest, start);
        }
        addRead(r, i);
    };
    if (heap_.size() == 1) {
        BAMHandle::FetchState* st = heap_[0].state;
        const int i = heap_[0].input;
        for (; st->cur; st->next()) take(st->cur, i);
        return;
    }
    // Min-heap on the record order, the lower input first among equal records.
    auto later = [](const HeapEntry& a, const HeapEntry& b) {
        const int c = bam_core_compare(a.state->cur, b.state->cur, true, 0);
        return c != 0 ? c > 0 : a.input > b.input;
    };
    std::make_heap(heap_.begin(), heap_.end(), later);
    while (!heap_.empty()) {
        const HeapEntry top = heap_.front();
        take(top.state->cur, top.input);
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
        top.state->next();
        if (top.state->cur) {
            heap_.push_back(top);
            std::push_heap(heap_.begin(), heap_.end(), later);
        }
    }
}

// Replaces the cached reads with up to n records fetched through each input on tid -1, merged as
// in load; the count includes records the filters then drop, and no dropped counters change.
int ReadCache::loadUnmapped(int n) {
    for (Read* r : reads) delete r;
    reads.clear();
    heap_.clear();
    for (size_t i = 0; i < states.size(); ++i) {
        BAMHandle::FetchState* st = states[i].get();
        st->fetch(-1, 0, 0, 0);
        if (st->cur) heap_.push_back({st, static_cast<int>(i)});
    }
    auto later = [](const HeapEntry& a, const HeapEntry& b) {
        const int c = bam_core_compare(a.state->cur, b.state->cur, true, 0);
        return c != 0 ? c > 0 : a.input > b.input;
    };
    std::make_heap(heap_.begin(), heap_.end(), later);
    int count = 0;
    while (count < n && !heap_.empty()) {
        const HeapEntry top = heap_.front();
        addRead(top.state->cur, top.input);
        ++count;
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
        top.state->next();
        if (top.state->cur) {
            heap_.push_back(top);
            std::push_heap(heap_.begin(), heap_.end(), later);
        }
    }
    return count;
}

void ReadCache::addRead(bam1_t* r, int i) {
    // Raw filters run in order and may substitute the record or drop it, before loaded is counted.
    for (RawReadFilter* f : rawFilters) {
        r = f->apply(r, i);
        if (!r) return;  // dropped before it became a read: not counted
    }
    const ReadGroup* rg = header->getReadGroup(r, i).first;
    size_t extra = 0;
    // Each filter sees the spare bytes asked for by those before it; the sum becomes the BAMRead's
    // spare room.
    for (ReadFilter* f : readFilters) extra += f->extraBytes(rg, r, extra);
    // tid is the contig for the length check, since the record still carries the input's
    // numbering.
    std::unique_ptr<Read> read(new BAMRead(r, rg, static_cast<int>(extra), tid));
    read->input = i;
    if (tid >= 0) {
        // Translate the mate's contig from the input's numbering to the merged one.
        const int32_t mtid = read->mtid;
        // This compares with the record's input-numbered tid, so a mate on the same contig takes
        // the merged tid.
        if (mtid == read->tid) {
            read->mtid = tid;
        } else if (mtid < 0) {
            read->mtid = -1;
        } else {
            // Other mate contigs are translated by name: the input's name table gives the name,
            // the merged contigIndex its index; a missing entry throws.
            int place = -1;
            const auto& names = header->inputNames;
            if (static_cast<size_t>(i) < names.size() && static_cast<size_t>(mtid) < names[i].size() &&
                names[i][mtid]) {
                auto it = header->contigIndex.find(names[i][mtid]);
                if (it != header->contigIndex.end() && it->second >= 0 &&
                    static_cast<size_t>(it->second) < header->contigs.size())
                    place = it->second;
            }
            if (place < 0)
                throw RuntimeError(TV_FORMAT_ERR("Corrupt bam: read %s at %s:%d has out of bound mate tid %d in bam file %s\n",
                                                 read->qname, header->contigs[tid].name,
                                                 static_cast<int>(read->pos) + 1, mtid, input(i)->path.c_str()));
            read->mtid = place;
        }
        read->tid = tid;
    }
    // The filters in order; a replacement takes over the replaced read's input.
    for (ReadFilter* f : readFilters) {
        // The cache owns what a filter returns: a different read replaces and deletes the old one,
        // and null deletes it while still counting it as loaded.
        Read* next = f->apply(read.get());
        if (next != read.get()) {
            if (next) next->input = read->input;
            read.reset(next);
        }
        if (!read) {
            ++loaded;
            return;
        }
    }
    reads.push_back(read.get());
    read.release();
    ++loaded;
}

int ReadCache::fetch(Locus b, Locus e, int flagMask, std::list<Read*>& out) {
    // When the loaded window misses [b, e), 0 is returned, not out's size.
    if (begin >= e || b >= end) return 0;
    const uint32_t mask = static_cast<uint32_t>(flagMask);
    for (auto it = reads.begin(); it != reads.end();) {
        Read* r = *it;
        const Locus rend = r->end == r->pos ? r->pos + 1 : r->end;  // zero length counts as one base
        if (rend <= begin) {  // the window has passed it
            delete r;
            it = reads.erase(it);
            continue;
        }
        if (r->pos >= e) break;
        // A read is handed out, still owned by the cache, when it reaches past b and its extended
        // flag shares no bit with the mask.
        if (rend > b && !(r->extFlag() & mask)) {
            out.push_back(r);
            ++input(r->input)->fetched;
        }
        ++it;
    }
    return static_cast<int>(out.size());
}

int ReadCache::getAll(int flagMask, std::list<Read*>& out) {
    const uint32_t mask = static_cast<uint32_t>(flagMask);
    for (Read* r : reads) {
        if (r->extFlag() & mask) continue;
        out.push_back(r);
        ++input(r->input)->fetched;
    }
    return static_cast<int>(out.size());
}

int64_t ReadCache::totalReads() const {
    int64_t total = 0;
    for (BAMHandle* h : header->inputs) total += h->readCount();
    return total;
}

}  // namespace talvoren
