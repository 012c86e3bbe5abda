#pragma once
// LinearIndex: the ".idx" index beside a plain (not block-compressed) data
// file, in the little-endian Tribble layout: a header with the data file's
// size and time stamp and a property list, then one block per contig. A file
// indexes every contig one way: type 1, fixed-width bins holding the offset
// where each bin's records begin (LinearChrIndex), or type 2, an interval tree
// of record groups (IntervalTreeChrIndex). The type comes from the environment
// variable VCF_INDEX_TYPE (1, the default, or 2), read once per process.

#include <boost/intrusive/avl_set.hpp>

#include <string>
#include <utility>
#include <vector>

#include "readdata/genome_index.h"

namespace talvoren {

class IOHandle;

// VCF_INDEX_TYPE as the linear index reads it: 1 or 2 kept, anything else
// (unset, not a number, another number) gives 1; "2:..." reads as 2.
int parseLinearIndexType(const char* text);

// A contig block of a ".idx" file.
class ChrIndex : public GenomeIndex::ContigIndex {
public:
    // Coarsens the index before saving (threshold 0 keeps it exact).
    virtual void optimize(double threshold) = 0;
    // Reads / writes the contig block; false on a short read or write.
    virtual bool read(IOHandle* in) = 0;
    virtual bool write(IOHandle* out) const = 0;
};

// Type 1: fixed-width bins. While building, offsets[i] is where the first
// record starting in bin origin + i begins (or, for a bin without one, where
// the next record begins); after done() or read() one more entry, the end
// offset of the contig's data, follows.
class LinearChrIndex : public ChrIndex {
public:
    explicit LinearChrIndex(int binWidth) : binWidth(binWidth) {}

    bool query(uint32_t begin, uint32_t end, std::vector<Chunk>& chunks) const override;
    void done() override;
    void add(uint32_t s, uint32_t e, off_t offset) override;
    void add(const GenomeIndex::ContigIndex& other, const BlockMap& map) override;
    void trim(int n, off_t offset) override;
    void optimize(double threshold) override;
    bool read(IOHandle* in) override;
    bool write(IOHandle* out) const override;

    int origin = 0;     // absolute number of the first stored bin
    int binWidth;       // bases per bin
    int longest = 0;    // largest e - s of the records added
    std::vector<off_t> offsets;
};

// Type 2: groups of up to 600 consecutive records kept in an AVL tree ordered
// by (sloc, eloc, start offset, end offset); equal groups keep insertion order.
class IntervalTreeChrIndex : public ChrIndex {
public:
    static constexpr int kGroupSize = 600;

    struct Interval : public boost::intrusive::avl_set_base_hook<> {
        uint32_t sloc = 0;     // start of the group's first record
        uint32_t eloc = 0;     // largest end of the group's records
        uint32_t maxEloc = 0;  // largest eloc of the subtree rooted here
        int count = 0;         // records in the group (0 after loading)
        off_t startOffset = 0;
        off_t endOffset = 0;

        bool operator<(const Interval& o) const {
            if (sloc != o.sloc) return sloc < o.sloc;
            if (eloc != o.eloc) return eloc < o.eloc;
            if (startOffset != o.startOffset) return startOffset < o.startOffset;
            return endOffset < o.endOffset;
        }
    };
    using Tree = boost::intrusive::avl_multiset<Interval>;

    IntervalTreeChrIndex() = default;
    ~IntervalTreeChrIndex() override;

    bool query(uint32_t begin, uint32_t end, std::vector<Chunk>& chunks) const override;
    void start(off_t offset) override;
    void done() override;
    void add(uint32_t s, uint32_t e, off_t offset) override;
    void add(const GenomeIndex::ContigIndex& other, const BlockMap& map) override;
    void trim(int n, off_t offset) override;
    void optimize(double) override {}
    bool read(IOHandle* in) override;
    bool write(IOHandle* out) const override;

    const Tree& tree() const { return tree_; }

private:
    // Moves the pending group into the tree (nothing when it is empty).
    void closeGroup();
    void insertCopy(const Interval& iv);
    // Recomputes every node's maxEloc bottom-up.
    void computeMaxima() const;

    Interval curr_;  // pending group
    Tree tree_;
    mutable bool maximaStale_ = false;
};

class LinearIndex : public GenomeIndex {
public:
    static constexpr int32_t kMagic = 0x58444954;  // "TIDX"
    static constexpr int kBinWidth = 8000;
    static constexpr int kGvcfBinWidth = 128000;

    struct Header {
        int32_t magic = kMagic;
        int32_t type = 1;  // 1 linear bins, 2 interval tree
        int32_t version = 3;
        std::string path;      // data file path
        int64_t size = 0;      // data file size in bytes
        int64_t timestamp = 0; // data file modification time in milliseconds
        std::string md5;
        int32_t flags = 0;
        std::vector<std::pair<std::string, std::string>> properties;
    };

    explicit LinearIndex(const Param& param);

    GenomeIndex* newEmpty() const override;
    ContigIndex* newContigIndex(const char* name) const override;
    bool load(const char* path) override;
    bool save(const char* path) override;

    const Header& header() const { return header_; }

private:
    bool readHeader(IOHandle* in);
    bool writeHeader(IOHandle* out) const;

    Header header_;
    int binWidth_;
    double threshold_;  // coarsening threshold before save
};

}  // namespace talvoren
