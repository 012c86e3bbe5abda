#pragma once
// AlgoReadCache: an algo's own filtered view of the thread's region read
// cache. The algo builds a master in its init and adds its read filters and
// transforms; each engine works on a clone made with its thread's context,
// which runs every read through the chain once and keeps the result until the
// traversal has passed the read.
//
// Source reads belong to the ReadCache; a filtered read that differs from its
// source belongs to this view and is deleted by it. A clone belongs to one
// engine and needs no locking; the master is only read while clones are made.

#include <list>
#include <map>
#include <string>
#include <vector>

#include "algo/algo_context.h"

namespace talvoren {

class Read;
class ReadFilter;

class AlgoReadCache {
public:
    // The master: algoName must outlive it (the algo's own name).
    AlgoReadCache(const std::string* algoName, const AlgoContext* ctx, int flagMask)
        : algoName(algoName), ctx(ctx), flagMask(flagMask) {}
    ~AlgoReadCache();
    AlgoReadCache(const AlgoReadCache&) = delete;
    AlgoReadCache& operator=(const AlgoReadCache&) = delete;

    // Creates filter `name` (display name "<algo>:<name>") with its
    // key=value parameter text, initialises it and appends it to the chain.
    // False when the name is unknown ("Unknown ReadFilter %s"), or the filter
    // rejects its parameters or its initialisation (it has said why). Master only.
    bool add(const char* name, const char* params);
    // A view for one engine, reading through ctx's read cache with per-thread
    // copies of the filters; the caller owns it. Master only.
    AlgoReadCache* clone(const AlgoContext& ctx) const;
    // Appends the filtered reads overlapping [begin, end) that carry no bit of
    // flagMask; the number of elements in `reads`. Clone only.
    int fetch(Locus begin, Locus end, std::list<Read*>& reads);
    // Releases the entries of reads ending at or before pos, walking from the
    // smallest start up to the first read that starts at or after pos. Clone only.
    void advance(Locus pos);

    struct Key {
        Read* read;   // the source read
        Locus end;
        Locus start;
    };
    // By start, then end, then the read's address.
    struct KeyOrder {
        bool operator()(const Key& a, const Key& b) const;
    };

    const std::string* algoName;
    const AlgoContext* ctx;
    int flagMask;
    bool is_clone = false;
    std::vector<ReadFilter*> filters;  // owned; applied in order
    std::map<Key, Read*, KeyOrder> cache;  // source -> filtered read (the source, a new read, or null)

private:
    // Deletes a filtered read that is not its source.
    static void release(const Key& key, Read* filtered);
    // Drops every entry: the read cache has freed their sources, and a new read
    // at a reused address with the same span must not find a stale copy.
    void releaseAll();

    const char* lastContig_ = nullptr;  // contig of the last fetch
    Locus lastBegin_ = 0;               // begin of the last fetch
};

}  // namespace talvoren
