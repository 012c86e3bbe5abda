#pragma once
// Tabix: the binning index of a block-compressed (BGZF) text data file, in the
// two published layouts: ".tbi" (TBI magic, minimal shift 14, depth 5, with a
// linear index of 16-kb windows) and ".csi" (CSI magic, configurable minimal
// shift and depth, a first-record offset per bin). The environment variable
// VCF_INDEX_TYPE ("2[:min_shift[:depth]]" asks for ".csi"), read once per
// process, gives the layout of new indexes; a contig too long for the layout
// switches the index to ".csi" with enough depth.
//
// Offsets are BGZF virtual offsets. Each saved contig carries the metadata
// pseudo-bin (first and end offset, record count) that other tools read.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "readdata/genome_index.h"

namespace talvoren {

class IOHandle;

// The layout of new tabix indexes.
struct TabixLayout {
    int32_t magic;
    int32_t min_shift;
    int32_t depth;
};

// VCF_INDEX_TYPE as the tabix index reads it: "2", optionally followed by
// ":min_shift" and ":depth" (14 and 5 when not given), with a non-negative
// minimal shift and a positive depth selects ".csi"; anything else ".tbi".
TabixLayout parseTabixIndexType(const char* text);

class Tabix : public GenomeIndex {
public:
    static constexpr int32_t kTbiMagic = 0x01494254;  // "TBI\1"
    static constexpr int32_t kCsiMagic = 0x01495343;  // "CSI\1"
    // Bytes of an index file at or below which the lazy mode loads it whole.
    static constexpr off_t kLazyMinFileSize = 16384;

    struct Header {
        int32_t magic = kTbiMagic;
        int32_t min_shift = 14;
        int32_t depth = 5;
        int32_t n_ref = 0;
        int32_t format = 2;  // VCF
        int32_t col_seq = 1;
        int32_t col_beg = 2;
        int32_t col_end = 2;
        int32_t meta = '#';
        int32_t skip = 0;
        int32_t l_nm = 0;
    };

    class Index : public GenomeIndex::ContigIndex {
    public:
        // Top bit of `loffset`: the bin received chunks of a child while optimizing.
        static constexpr uint64_t kMark = uint64_t(1) << 63;

        struct Bin {
            uint64_t loffset = 0;  // offset of the first record reaching the bin (CSI)
            std::vector<Chunk> chunks;
        };

        Index(int min_shift, int depth);
        ~Index() override;

        bool query(uint32_t begin, uint32_t end, std::vector<Chunk>& chunks) const override;
        void add(uint32_t s, uint32_t e, off_t offset) override;
        void add(const GenomeIndex::ContigIndex& other, const BlockMap& map) override;
        void trim(int n, off_t offset) override;
        // Folds bins whose chunks span less than `distance` (compressed bytes
        // when `bgzf`) into their parents, sets the bins' first-record
        // offsets and joins chunks that follow one another.
        void optimize(off_t distance, bool bgzf);

        // Drops the bins and the linear index (lazy mode).
        void releaseBins();
        // Reads the contig's block of an index file; false on a short read or
        // an impossible count.
        bool readBlock(IOHandle* in, bool csi);
        bool writeBlock(IOHandle* out, bool csi) const;

        // Number of the metadata pseudo-bin for this depth.
        uint32_t metaBin() const;

        int refcnt = 0;
        int origin = 0;            // window of the first linear entry; -1: bins released
        off_t blockPosition = -1;  // of this contig's block in a loaded index file
        int min_shift;
        int depth;
        int top_shift;
        std::vector<off_t> linear;  // per 2^min_shift window from origin on
        std::map<uint32_t, Bin> bins;
        std::map<uint32_t, Bin>::iterator lastBin;
        // From a loaded metadata pseudo-bin: records with and without coordinates.
        bool hasMeta = false;
        uint64_t metaMapped = 0;
        uint64_t metaUnmapped = 0;
    };

    explicit Tabix(const Param& param);
    // With an explicit layout instead of the process's VCF_INDEX_TYPE.
    Tabix(const Param& param, const TabixLayout& layout);
    ~Tabix() override;

    GenomeIndex* newEmpty() const override;
    ContigIndex* newContigIndex(const char* name) const override;
    bool load(const char* path) override;
    bool save(const char* path) override;
    ContigIndex* getContigIndex(const char* name) override;
    void release(ContigIndex* ci) override;
    // On an index without contigs, first checks the longest contig: one
    // needing 32 bits or more throws "Contig %s too long"; one needing more
    // than the layout covers switches to ".csi" with enough depth.
    void setContigs(const std::vector<Contig>& contigs) override;

    const Header& header() const { return header_; }
    uint64_t noCoordinateCount() const { return n_no_coor_; }

private:
    Header header_;
    uint64_t n_no_coor_ = 0;
    off_t merge_distance_;
    bool lazy_;  // lazy loading in effect (Param lazy, and a large enough file)
    std::mutex mutex_;
    std::string index_path_;           // lazy mode: the loaded index file
    std::unique_ptr<IOHandle> reader_;  // lazy mode: kept open for reloads
};

}  // namespace talvoren
