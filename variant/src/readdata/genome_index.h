#pragma once
// GenomeIndex: the per-contig index of a text data file whose records are
// sorted by contig and position (VCF and GVCF above all), built while the file
// is written and loaded by its readers to find the byte ranges of a region.
//
// Two kinds implement it: LinearIndex (the ".idx" file beside a plain data file,
// linear_index.h) and Tabix (".tbi" or ".csi" beside a BGZF data file, tabix.h).
//
// Positions are 0-based; a record covers [start, end). Offsets are plain byte
// offsets of an uncompressed data file, or BGZF virtual offsets
// (block address << 16 | offset in the block) of a compressed one; the index
// treats both as signed 64-bit numbers.
//
// Threads: an index and its contig indexes are used by one thread at a time,
// except newContigIndex (reads settings only) and, in the lazy tabix mode,
// getContigIndex/release (serialised by the tabix index itself).

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/contig.h"

namespace talvoren {

// Filled by IOHandle::copy when a shard part is appended to an output: offset
// where a run of copied data begins in the part -> offset where it begins in
// the output. Empty when the part was copied byte for byte.
using BlockMap = std::map<off_t, off_t>;

// A byte range [first, second) of the data file.
using Chunk = std::pair<off_t, off_t>;

// Sorts `chunks` by (begin, end) and joins, in place, chunks that overlap or
// touch once both ends are shifted right by `shift`; empty chunks are dropped.
void mergeChunks(std::vector<Chunk>& chunks, int shift);

// Translates offsets of an appended part into offsets of the output: through
// the block map, or, when it is empty, by one constant shift.
class OffsetTranslator {
public:
    // `shift` is used only with an empty map: receiver's end offset minus the
    // appended index's start offset.
    OffsetTranslator(const BlockMap& map, off_t shift);
    off_t operator()(off_t x);

private:
    const BlockMap& map_;
    off_t shift_;
    BlockMap::const_iterator cur_, next_;  // entry in use and the one after it
};

class GenomeIndex {
public:
    struct Param {
        // Preset name written into a tabix index ("vcf" for the VCF writers);
        // empty: taken from the data file's extension.
        std::string preset;
        // Partial output of a sharded run: kept exact (no coarsening before
        // save), and contigs without records keep an empty contig index.
        bool partial = false;
        // GVCF-like data: wider linear bins; a lazily loaded tabix index is
        // coarsened after each reload.
        bool gvcf = false;
        // Reader of many inputs: a tabix index loads a contig's bins only
        // while somebody uses them.
        bool lazy = false;
    };

    // The index of one contig.
    class ContigIndex {
    public:
        virtual ~ContigIndex();

        // Appends the chunks that hold every record overlapping [begin, end)
        // (more may be included); true when at least one chunk results.
        virtual bool query(uint32_t begin, uint32_t end, std::vector<Chunk>& chunks) const = 0;
        // The contig's records begin at `offset`.
        virtual void start(off_t offset);
        // The contig (or the shard's part of it) is complete.
        virtual void done();
        // One record covering [s, e) was written and ends at `offset`; it began
        // at the current end offset. Starts must not decrease.
        virtual void add(uint32_t s, uint32_t e, off_t offset) = 0;
        // Appends the finished contig index of a part whose text was just
        // appended to the data file, translating its offsets through `map`.
        // `other` must be of the same kind (std::bad_cast otherwise).
        virtual void add(const ContigIndex& other, const BlockMap& map) = 0;
        // The first `n` records were cut away and the data now begins at `offset`.
        virtual void trim(int n, off_t offset) = 0;

        std::string name;
        off_t start_offset = 0;  // where the contig's records begin
        off_t end_offset = 0;    // just past the last record added
        uint32_t pos = 0;        // 0-based start of the last record added
        int count = 0;           // records added (after loading: what the file counts)

    protected:
        ContigIndex() = default;
        ContigIndex(const ContigIndex&) = default;
        // The translator for appending `other` right after this contig's data.
        OffsetTranslator translator(const ContigIndex& other, const BlockMap& map) const {
            return OffsetTranslator(map, end_offset - other.start_offset);
        }
    };

    // The kind for an existing data file (readers): an index file beside it
    // decides (".idx" linear, else ".tbi"/".csi" tabix); without one, tabix
    // when the last path component ends in exactly ".gz", linear otherwise.
    // The new index is empty; the caller owns it.
    static GenomeIndex* create(const char* path, const Param& param);
    // The kind for a data file about to be written: chosen by the name alone
    // (tabix for ".gz", linear otherwise), whatever index files lie beside it.
    static GenomeIndex* createForOutput(const char* path, const Param& param);

    // Deletes every contig index.
    virtual ~GenomeIndex();

    // An empty index of the same kind with the same contig list and file
    // settings, and default Param flags.
    virtual GenomeIndex* newEmpty() const = 0;
    // A fresh contig index of this kind and settings, not registered; the
    // caller owns it.
    virtual ContigIndex* newContigIndex(const char* name) const = 0;
    // Reads the index file of the data file `path`; prints its own message
    // and returns false on failure.
    virtual bool load(const char* path) = 0;
    // Writes the index file of the data file `path`; prints its own message
    // and returns false on failure.
    virtual bool save(const char* path) = 0;
    // The contig index of `name`, null when unknown or without records; the
    // index keeps ownership. Each call is matched by release().
    virtual ContigIndex* getContigIndex(const char* name);
    virtual void release(ContigIndex* ci);
    virtual const std::vector<Contig>& contigs() const;
    // Replaces the contig list (the order of the saved file) by a copy; every
    // contig not yet known gets an entry without contig index.
    virtual void setContigs(const std::vector<Contig>& contigs);

    // Registers a finished contig index under its name and takes ownership;
    // a new name is appended to the contig list. One per name.
    void addContigIndex(ContigIndex* ci);
    // Whether a contig index is registered under `name`.
    bool hasContigIndex(const std::string& name) const;
    // Sum of the counts of the registered contig indexes.
    int64_t recordCount() const { return record_count_; }
    const Param& param() const { return param_; }

protected:
    explicit GenomeIndex(const Param& param) : param_(param) {}
    GenomeIndex(const GenomeIndex&) = delete;
    GenomeIndex& operator=(const GenomeIndex&) = delete;

    // Known contig `name`, appended to the list when new (length 0); returns
    // its map entry.
    std::map<std::string, ContigIndex*>::iterator ensureContig(const std::string& name,
                                                               uint32_t length);

    Param param_;
    // In file order; each name points at the key string of contig_map_.
    std::vector<Contig> contigs_;
    // One entry per known contig; a null value is a contig without records.
    std::map<std::string, ContigIndex*> contig_map_;
    int64_t record_count_ = 0;
};

// Removes `path` + `suffix` when it exists (stale index files beside a data file).
void removeIndexFile(const char* path, const char* suffix);

}  // namespace talvoren
