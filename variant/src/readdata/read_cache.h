#pragma once
// ReadCache: the region read cache through which a run's reads arrive.
//
// It stands over all inputs: it merges their headers, keeps one region
// iterator per input, and holds the filtered reads (BAMRead) of a window that
// moves forward along the current contig. The driver builds one shared cache;
// each traversal thread works on its own clone: setContig, advance, then any
// number of fetch / getAll calls by the thread's engines. A second mode loads
// the reads without coordinate in batches (loadUnmapped).
//
// Reads handed out stay owned by the cache; they live until the next advance
// that clears it, the next fetch whose window has passed them, setContig to
// another contig, loadUnmapped or destruction.

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "readdata/BamHandle.h"
#include "readdata/read.h"

namespace talvoren {

class FAHandle;
class RawReadFilter;
class ReadFileHeader;
class ReadFilter;
class ReadHeaderModifier;
struct Contig;

class ReadCache {
public:
    // Builds the merged header over `inputs` (which must outlive the cache;
    // they are not owned) with the modifiers, which the cache takes over.
    ReadCache(std::vector<BAMHandle*>& inputs, std::vector<ReadHeaderModifier*>&& modifiers);
    explicit ReadCache(std::vector<BAMHandle*>& inputs);
    virtual ~ReadCache();
    ReadCache(const ReadCache&) = delete;
    ReadCache& operator=(const ReadCache&) = delete;

    // A cache for one thread (owned by the caller) over duplicates of the
    // inputs, with clones of the filters bound to that thread's reference.
    // Clones must be destroyed before the cache they were made from.
    virtual ReadCache* clone(FAHandle* reference);

    // Deletes the current read filters and takes these; `filters` is left empty.
    void setReadFilters(std::vector<ReadFilter*>&& filters);
    // Makes the named contig current; null (and no contig) for a name that is
    // not a contig of the header, such as "NO_COOR".
    const Contig* setContig(const char* name);
    // Moves the window to `b` and loads everything overlapping [b, e).
    void advance(Locus b, Locus e);
    // Appends the cached reads that overlap [b, e) and carry no bit of
    // flagMask in their extended flag; returns the size of out (0, with out
    // untouched, when the window lies outside the loaded one).
    int fetch(Locus b, Locus e, int flagMask, std::list<Read*>& out);
    // Appends every cached read without a bit of flagMask; the size of out.
    int getAll(int flagMask, std::list<Read*>& out);
    // Replaces the content by the next batch of at most n reads without
    // coordinate; the number loaded, 0 once all are done.
    int loadUnmapped(int n);
    // The number of records of all inputs according to their indexes.
    int64_t totalReads() const;
    // Deletes all cached reads; begin and end become 0, the contig stays.
    void clear();

    int32_t tid = -1;  // current contig in the merged list; -1 for none
    Locus begin = 0;   // window begin: reads ending at or before it are discarded by fetch
    Locus end = 0;     // loaded end: everything overlapping [begin, end) is loaded
    std::list<Read*> reads;  // in load order, which is position order; owned
    std::vector<std::shared_ptr<BAMHandle::FetchState>> states;  // one per input
    std::vector<BAMHandle*> inputs;  // a clone's own duplicated handles, owned; empty in the shared cache
    ReadFileHeader* header = nullptr;  // owned by the shared cache, shared by its clones
    bool is_clone = false;
    std::vector<ReadFilter*> readFilters;      // owned
    std::vector<RawReadFilter*> rawFilters;    // owned
    std::vector<ReadHeaderModifier*> modifiers;  // owned; shared cache only
    int64_t loaded = 0;  // records that became reads, including those a read filter dropped

private:
    struct Clone {};
    ReadCache(Clone, ReadFileHeader* header);
    void build(std::vector<BAMHandle*>& inputs, std::vector<ReadHeaderModifier*>* mods);
    void createStates();
    void release();
    BAMHandle* input(int i) const;
    void load(Locus from, Locus to, Locus minStart);
    void addRead(bam1_t* record, int input);

    // Merge heap of (state, input) pairs, reused by every load.
    struct HeapEntry {
        BAMHandle::FetchState* state;
        int input;
    };
    std::vector<HeapEntry> heap_;
};

}  // namespace talvoren
