/*
 * Gives an algo a filtered view of its thread's read cache. A master collects read filters through
 * add, and clone gives each engine its own copy with per-thread filter clones. fetch on a clone
 * runs each newly seen source read through the chain once and memoises the result in a map ordered
 * by span and address. advance drops the entries the traversal has passed, a new contig or a
 * backward window drops them all, and filtered reads that differ from their source are deleted
 * when their entry goes.
 */
#include "algo/algo_read_cache.h"

#include <cstdio>
#include <functional>
#include <memory>

#include "algo/read_filter_registry.h"
#include "base/check.h"
#include "base/plain_message.h"
#include "readdata/read.h"
#include "readdata/read_cache.h"
#include "readdata/read_filter.h"

namespace talvoren {

// Ordering by start first lets advance stop at the first entry starting at or after its position;
// the address only separates reads with equal spans.
bool AlgoReadCache::KeyOrder::operator()(const Key& a, const Key& b) const {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    return std::less<Read*>()(a.read, b.read);
}

AlgoReadCache::~AlgoReadCache() {
    // Deletes every filtered copy before the filters, since clones and their chains are dropped
    // together.
    for (const auto& entry : cache) release(entry.first, entry.second);
    for (ReadFilter* f : filters) delete f;
}

void AlgoReadCache::release(const Key& key, Read* filtered) {
    // A null result or a pass-through of the source is not owned here, so only a distinct new read
    // is deleted.
    if (filtered && filtered != key.read) delete filtered;
}

bool AlgoReadCache::add(const char* name, const char* params) {
    TV_ASSERT(!is_clone);
    auto& registry = read_filter_registry();
    auto it = registry.find(name);
    if (it == registry.end() || !it->second) {
        TV_PRINT_AS_IS(stderr, "Unknown ReadFilter %s\n", name);
        return false;
    }
    // Builds the display name, for example "Haplotyper:" followed by the filter name.
    const std::string display = *algoName + ":" + name;
    // The unique_ptr deletes the filter if create succeeds but init fails, so a rejected filter
    // never reaches the chain.
    std::unique_ptr<ReadFilter> filter(it->second->create(display.c_str(), params));
    if (!filter) return false;
    const ReadFileHeader* header = ctx->readCache ? ctx->readCache->header : nullptr;
    if (!filter->init(header, ctx->reference, ctx->pool)) return false;
    filters.push_back(filter.release());
    return true;
}

AlgoReadCache* AlgoReadCache::clone(const AlgoContext& threadCtx) const {
    TV_ASSERT(!is_clone);
    std::unique_ptr<AlgoReadCache> c(new AlgoReadCache(algoName, &threadCtx, flagMask));
    c->filters.reserve(filters.size());
    // Each clone gets its own filter copies, built against the thread's reference, so engines
    // never share filter state.
    for (const ReadFilter* f : filters) c->filters.push_back(f->clone(threadCtx.reference));
    c->is_clone = true;
    return c.release();
}

int AlgoReadCache::fetch(Locus begin, Locus end, std::list<Read*>& reads) {
    TV_ASSERT(is_clone);
    // A new contig or a window behind the last one means the read cache has
    // started over: entries kept for reads it has freed would be stale.
    if (ctx->shard.contig != lastContig_ || begin < lastBegin_) releaseAll();
    lastContig_ = ctx->shard.contig;
    lastBegin_ = begin;
    const int n = ctx->readCache->fetch(begin, end, flagMask, reads);
    if (n < 1 || filters.empty()) return n;
    for (auto it = reads.begin(); it != reads.end();) {
        Read* source = *it;
        // The brace order fills read, end, start, matching the member order of Key.
        const Key key{source, source->end, source->pos};
        auto found = cache.find(key);
        if (found == cache.end()) {
            Read* x = source;
            for (ReadFilter* f : filters) {
                Read* y = f->apply(x);
                // A read made by a filter takes its input from the read it came from, so every
                // step in the chain passes it along.
                if (y && y != x) y->input = x->input;
                // Drops an intermediate read made by an earlier filter once the next filter has
                // replaced it. With two filters making R1 then R2, R1 is deleted and R2 is cached;
                // if the second filter returns null instead, R1 is deleted and null is cached.
                if (x != source && x && y != x) delete x;
                x = y;
                if (!x) break;
            }
            // A null result is cached as well, so a rejected read is not filtered again on later
            // fetches and is erased from every list.
            found = cache.emplace(key, x).first;
        }
        if (found->second) {
            *it = found->second;
            ++it;
        } else {
            it = reads.erase(it);
        }
    }
    return static_cast<int>(reads.size());
}

void AlgoReadCache::releaseAll() {
    for (auto& [key, filtered] : cache) release(key, filtered);
    cache.clear();
}

void AlgoReadCache::advance(Locus pos) {
    TV_ASSERT(is_clone);
    // With pos 100, an entry spanning [90,120) is kept because it still covers pos, [80,100) is
    // released, and the walk stops at the first entry starting at 100 or later.
    for (auto it = cache.begin(); it != cache.end() && it->first.start < pos;) {
        if (it->first.end > pos) {
            ++it;
            continue;
        }
        release(it->first, it->second);
        it = cache.erase(it);
    }
}

}  // namespace talvoren
