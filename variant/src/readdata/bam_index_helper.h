#pragma once
// BamIndexHelper: accumulates a BAI index from records presented in file
// order with the virtual offset at which each starts.
//
// Used by the index build that scans a BAM file, by the BAM writer for every
// record it writes, and by the parallel writer, whose shards each fill their
// own builder that is later merged into the final one at the shard's offset.
// One builder is used by one thread.

#include <cstdint>

#include "readdata/bam_index.h"

namespace talvoren {

// The builder interface (CRAM has its own implementation).
class BamIndexBaseHelper {
public:
    virtual ~BamIndexBaseHelper();
    // Appends contig tid of `other` (a builder holding that one contig) after
    // this builder's data, its virtual offsets moved by offset. raw: `other`
    // was not completed (its linear holes are still marked).
    virtual void mergeContig(const BamIndexBaseHelper& other, int tid, uint64_t offset, bool raw) = 0;
    // mergeContig for every contig of `other` (taken to start at contig 0),
    // then its records without coordinate.
    virtual void merge(const BamIndexBaseHelper& other, uint64_t offset) = 0;
    virtual void close() = 0;
};

class BamIndexHelper : public BamIndexBaseHelper {
public:
    // Tables for contigs firstTid .. firstTid + nContigs - 1; with null tables
    // the builder allocates and owns them, else it borrows the given arrays.
    // winBase is the reference position of linear entry 0 (a multiple of 16384).
    BamIndexHelper(int32_t firstTid, int32_t nContigs, uint64_t startOffset, int32_t winBase = 0,
                   BamBinMap* bins = nullptr, BamLinearIndex* linear = nullptr);
    ~BamIndexHelper() override;
    BamIndexHelper(const BamIndexHelper&) = delete;
    BamIndexHelper& operator=(const BamIndexHelper&) = delete;

    void mergeContig(const BamIndexBaseHelper& other, int tid, uint64_t offset, bool raw) override;
    void merge(const BamIndexBaseHelper& other, uint64_t offset) override;
    void close() override;

    // Closes the open chunk and metadata at endOffset and, unless partial,
    // completes the tables (merges chunks within a block, fills linear holes).
    void finish(uint64_t endOffset, bool partial);
    // One record of span [beg, end) starting at offset: 0; -1 for the first
    // record without coordinate; -2 for a record that cannot be indexed
    // (reported on standard error). Throws RuntimeError on records out of order.
    int add(int tid, uint32_t beg, uint32_t end, uint32_t flag, uint64_t offset, const char* name);

    int32_t firstTid;
    int32_t nContigs;
    int32_t lastBin = -1;
    int32_t saveBin = -1;
    int32_t firstBin = -1;
    int32_t lastPos = -1;
    int32_t lastTid = -1;
    int32_t saveTid = -1;
    uint64_t saveOff;
    uint64_t lastOff;
    uint64_t nMapped = 0;
    uint64_t nUnmapped = 0;
    uint64_t offBeg;
    uint64_t offEnd;
    uint64_t nNoCoor = 0;
    uint64_t noCoorOff = UINT64_MAX;
    int32_t winBase;
    uint64_t* nNoCoorOut = nullptr;  // receives nNoCoor at destruction when set
    BamBinMap* bins;
    BamLinearIndex* linear;
    bool ownsTables;

private:
    BamBinMap& binsOf(int tid) { return bins[tid - firstTid]; }
    BamLinearIndex& linearOf(int tid) { return linear[tid - firstTid]; }
    bool hasContig(int tid) const { return tid >= firstTid && tid - firstTid < nContigs; }
};

}  // namespace talvoren
