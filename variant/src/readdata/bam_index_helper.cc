/*
 * Builds BAI tables one record at a time from coordinate-sorted records, and folds in tables built
 * separately for other parts of a file. add() is called per record in file order with its virtual
 * offset. It keeps one open run of records sharing a bin (saveTid, saveBin, saveOff) and turns it
 * into a chunk when the bin or contig changes. It also marks the linear windows the record covers
 * and, on each contig change, appends a metadata pair of offset span and mapped/unmapped counts.
 * finish() closes the open run, joins chunks within one compressed block and fills linear gaps.
 * mergeContig and merge shift another helper's offsets by a given amount and join them in. The
 * tables are either borrowed from the caller or owned and freed here.
 */
#include "readdata/bam_index_helper.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/error_catalog.h"
#include "base/exception.h"

namespace talvoren {

namespace {

// Also marks linear windows no record has covered yet; finish() replaces those with the previous
// window's offset.
constexpr uint64_t kNone = UINT64_MAX;  // -1: no offset yet / window not seen yet

// reg2bin on 64-bit positions, [beg, end) with end > beg.
int64_t reg2bin64(int64_t beg, int64_t end) {
    --end;
    if (beg >> 14 == end >> 14) return 4681 + (beg >> 14);
    if (beg >> 17 == end >> 17) return 585 + (beg >> 17);
    if (beg >> 20 == end >> 20) return 73 + (beg >> 20);
    if (beg >> 23 == end >> 23) return 9 + (beg >> 23);
    if (beg >> 26 == end >> 26) return 1 + (beg >> 26);
    return 0;
}

// Read on every call, unlike the cached switches; when set, no metadata bin is written.
bool metadata_disabled() { return std::getenv("disable_bam_max_bin") != nullptr; }

const BamIndexHelper& as_bai(const BamIndexBaseHelper& other) {
    // A reference dynamic_cast throws std::bad_cast when the other helper is of a different kind.
    return dynamic_cast<const BamIndexHelper&>(other);
}

}  // namespace

BamIndexBaseHelper::~BamIndexBaseHelper() = default;

// All offset trackers start at startOffset, so the first chunk begins where the records begin. A
// null table pointer makes the helper allocate n empty tables and free them in its destructor; a
// negative n gives none.
BamIndexHelper::BamIndexHelper(int32_t first, int32_t n, uint64_t startOffset, int32_t base,
                               BamBinMap* b, BamLinearIndex* l)
    : firstTid(first),
      nContigs(n),
      saveOff(startOffset),
      lastOff(startOffset),
      offBeg(startOffset),
      offEnd(startOffset),
      winBase(base),
      bins(b),
      linear(l),
      ownsTables(b == nullptr) {
    if (ownsTables) {
        bins = new BamBinMap[n > 0 ? n : 0];
        linear = new BamLinearIndex[n > 0 ? n : 0];
    }
}

BamIndexHelper::~BamIndexHelper() {
    if (ownsTables) {
        delete[] bins;
        delete[] linear;
    }
    // Reports the no-coordinate count through nNoCoorOut when the owner set it.
    if (nNoCoorOut) *nNoCoorOut = nNoCoor;
}

void BamIndexHelper::close() {}

// Returns 0 for a record taken in, -1 for the first record without coordinate, and -2 for a record
// past the BAI range. It throws on unsorted input or a contig outside this helper's range.
int BamIndexHelper::add(int tid, uint32_t beg, uint32_t end, uint32_t flag, uint64_t offset,
                        const char* name) {
    static const bool dump = std::getenv("bam_index_dump") != nullptr;
    if (dump)
        std::fprintf(stderr, "bi_add: %d %d %d %d %lld\n", tid, int(beg), int(end), int(flag),
                     static_cast<long long>(offset));
    const char* readName = name ? name : "";
    int32_t bin;
    if (tid < 0) {
        ++nNoCoor;
        if (noCoorOff != kNone) return 0;  // only the first one closes the placed part
        noCoorOff = offset;
        bin = 4680;  // never -1, so the open chunk is closed below
    } else {
        // The tables hold no contig -1 and no contig outside [firstTid, firstTid + nContigs).
        if (noCoorOff != kNone)
            throw RuntimeError(TV_FORMAT_ERR(
                "Read %s is not sorted: refID %d follows reads without coordinate\n", readName, tid));
        if (!hasContig(tid))
            throw RuntimeError(TV_FORMAT_ERR("Read %s has refID %d outside the indexed contigs\n",
                                             readName, tid));
        // A record without reference span covers its start base.
        if (end <= beg) end = beg + 1;
        const int64_t b64 = (int64_t(beg) >> 14 == (int64_t(end) - 1) >> 14)
                                ? 4681 + (int64_t(beg) >> 14)
                                : reg2bin64(beg, end);
        // A record spanning windows beyond the BAI coordinate range is no more indexable.
        if (b64 > 37449 || (b64 < 4681 && end > kBamIndexMaxPos)) {
            std::fprintf(stderr,
                         err_fmt(TV_ERRFMT(
                             "Read %s with refID %d alignments (%u, %u) are out of range for bam index\n")),
                         readName, tid, beg + 1, end);
            return -2;
        }
        bin = static_cast<int32_t>(b64);
    }

    // A new contig, or the first unplaced record after placed ones, resets lastBin to -1. That
    // forces the check below to close the previous contig's run and write its metadata.
    if (lastTid < tid || (lastTid >= 0 && tid < 0)) {
        lastTid = tid;
        lastBin = -1;
        firstBin = bin;
    } else {
        if (lastTid > tid)
            throw RuntimeError(
                TV_FORMAT_ERR("Read %s is not sorted: refID %d > refID %d\n", readName, lastTid, tid));
        if (tid >= 0 && lastPos > static_cast<int32_t>(beg))
            throw RuntimeError(TV_FORMAT_ERR("Read %s is not sorted: %u > %u on refID %d\n", readName,
                                             static_cast<uint32_t>(lastPos), beg, tid));
        // firstBin is the first bin of the current contig; mergeContig uses it to tell whether a
        // run of one bin spans a shard boundary.
        if (firstBin == -1) firstBin = bin;
    }

    if (tid >= 0) {
        BamLinearIndex& lin = linearOf(tid);
        // Windows are counted from winBase. With winBase 0, a record over [20000, 40000) touches
        // windows 1 and 2, and each window keeps the offset of the first record that reached it.
        const int64_t w1 = std::max<int64_t>(0, (int64_t(beg) - winBase) >> 14);
        const int64_t w2 = (int64_t(end) - winBase - 1) >> 14;
        if (w2 >= 0) {
            if (lin.size() < size_t(w2) + 1) {
                if (lin.capacity() < size_t(w2) + 1) {
                    size_t cap = std::max<size_t>(lin.capacity(), 16);
                    while (cap < size_t(w2) + 1) cap <<= 1;
                    lin.reserve(cap);
                }
                lin.resize(size_t(w2) + 1, kNone);
            }
            for (int64_t w = w1; w <= w2; ++w)
                if (lin[w] == kNone) lin[w] = offset;
        }
    }

    if (bin != lastBin || tid < 0) {
        // When the offset has not moved since the last record, the end is bumped by one, so the
        // closed chunk is not empty.
        const uint64_t e = offset == lastOff ? offset + 1 : offset;
        if (saveBin != -1 && hasContig(saveTid)) binsOf(saveTid)[saveBin].push_back({saveOff, e});
        if (lastBin == -1 && saveTid != -1 && hasContig(saveTid)) {
            offEnd = offset;
            if (!metadata_disabled()) {
                std::vector<IndexChunk>& meta = binsOf(saveTid)[kBamMaxBin];
                meta.push_back({offBeg, e});
                meta.push_back({nMapped, nUnmapped});
            }
            nMapped = nUnmapped = 0;
            offBeg = offEnd;
        }
        // Starts a new run at this record; an unplaced record returns here without being counted
        // as mapped or unmapped.
        saveOff = lastOff = offset;
        lastBin = saveBin = bin;
        saveTid = tid;
        if (tid < 0) return -1;
    }

    if (flag & BAM_FUNMAP)
        ++nUnmapped;
    else
        ++nMapped;
    lastPos = static_cast<int32_t>(beg);
    lastOff = offset;
    return 0;
}

void BamIndexHelper::finish(uint64_t endOffset, bool partial) {
    // With endOffset kNone and no partial flag, no run is closed. The closing end is the first
    // unplaced record's offset when there is one, so placed chunks never reach into the unplaced
    // tail.
    if (endOffset != kNone || partial) {
        const uint64_t e = noCoorOff != kNone ? noCoorOff : endOffset;
        const bool withMeta = !metadata_disabled();
        if (saveTid >= 0 && hasContig(saveTid)) {
            BamBinMap& m = binsOf(saveTid);
            m[saveBin].push_back({saveOff, e});
            if (withMeta) {
                std::vector<IndexChunk>& meta = m[kBamMaxBin];
                meta.push_back({offBeg, e});
                meta.push_back({nMapped, nUnmapped});
            }
        } else if (lastTid >= 0 && hasContig(lastTid) && withMeta) {
            BamBinMap& m = binsOf(lastTid);
            auto meta = m.find(kBamMaxBin);
            if (meta != m.end() && !meta->second.empty()) meta->second[0].end = e;
            auto run = m.find(static_cast<uint32_t>(lastBin));
            if (lastBin >= 0 && run != m.end() && !run->second.empty()) run->second.back().end = e;
        }
    }
    if (partial) return;
    for (int32_t c = 0; c < nContigs; ++c) {
        for (auto& [bin, chunks] : bins[c]) {
            if (bin == kBamMaxBin) continue;
            size_t kept = 0;
            for (size_t k = 0; k < chunks.size(); ++k) {
                // Neighbouring chunks are joined when one's end and the next's begin share the
                // same offset >> 16: {0x10000, 0x20005} and {0x20010, 0x30000} become {0x10000,
                // 0x30000}.
                if (kept && chunks[kept - 1].end >> 16 == chunks[k].begin >> 16)
                    chunks[kept - 1].end = std::max(chunks[kept - 1].end, chunks[k].end);
                else
                    chunks[kept++] = chunks[k];
            }
            chunks.resize(kept);
            // A bin left with no chunks gets {0, 0}, so every key still carries a chunk when
            // saved.
            if (chunks.empty()) chunks.push_back({0, 0});
        }
        uint64_t prev = 0;
        // Uncovered windows copy the last covered window before them, or 0 when there is none.
        for (uint64_t& entry : linear[c]) {
            if (entry == kNone)
                entry = prev;
            else
                prev = entry;
        }
    }
}

// Adds another helper's tables for one contig, shifting every offset by offset. Their windows land
// after this helper's, starting at window other.winBase >> 14, and only windows still unset here
// are filled. With raw, the other's empty windows are marked kNone (not yet finished); otherwise
// they are marked 0.
void BamIndexHelper::mergeContig(const BamIndexBaseHelper& otherBase, int tid, uint64_t offset, bool raw) {
    const BamIndexHelper& other = as_bai(otherBase);
    nNoCoor += other.nNoCoor;
    if (tid < 0) {
        if (noCoorOff == kNone && other.noCoorOff != kNone) noCoorOff = other.noCoorOff + offset;
        return;
    }
    if (!hasContig(tid) || !other.hasContig(tid)) return;
    if (lastTid < tid) {
        lastTid = tid;
        lastBin = -1;
    } else if (lastTid > tid) {
        throw RuntimeError(TV_FORMAT_ERR("Reads are not sorted: refID %d > refID %d\n", lastTid, tid));
    } else if (lastPos > other.lastPos) {
        throw RuntimeError(TV_FORMAT_ERR("Reads are not sorted: %u > %u on refID %d\n",
                                         static_cast<uint32_t>(lastPos),
                                         static_cast<uint32_t>(other.lastPos), tid));
    }

    const BamLinearIndex& theirs = other.linear[tid - other.firstTid];
    BamLinearIndex& mine = linearOf(tid);
    const size_t f = static_cast<size_t>(other.winBase >> 14);
    if (mine.size() < f + theirs.size()) mine.resize(f + theirs.size(), kNone);
    for (size_t j = 0; j < theirs.size(); ++j) {
        const bool usable = raw ? theirs[j] != kNone : theirs[j] != 0;
        if (mine[f + j] == kNone && usable) mine[f + j] = theirs[j] + offset;
    }

    BamBinMap& myBins = binsOf(tid);
    for (const auto& [bin, chunks] : other.bins[tid - other.firstTid]) {
        std::vector<IndexChunk> moved = chunks;
        for (size_t k = 0; k < moved.size(); ++k) {
            if (bin == kBamMaxBin && k > 0) break;  // the second metadata chunk holds counts
            moved[k].begin += offset;
            moved[k].end += offset;
        }
        if (moved.empty()) continue;
        auto have = myBins.find(bin);
        // Metadata pairs combine: the span end is extended, and mapped and unmapped counts are
        // summed.
        if (bin == kBamMaxBin) {
            if (have != myBins.end() && have->second.size() >= 2 && moved.size() >= 2) {
                have->second[0].end = moved[0].end;
                have->second[1].begin += moved[1].begin;
                have->second[1].end += moved[1].end;
                continue;
            }
        } else if (int64_t(bin) == lastBin && int64_t(bin) == other.firstBin && have != myBins.end() &&
                   !have->second.empty()) {
            // The shard boundary falls inside one run of records of this bin.
            have->second.back().end = moved[0].end;
            have->second.insert(have->second.end(), moved.begin() + 1, moved.end());
            continue;
        }
        std::vector<IndexChunk>& dst = myBins[bin];
        dst.insert(dst.end(), moved.begin(), moved.end());
    }
    // Later merges are checked for order against the other helper's last bin and position.
    lastBin = other.lastBin;
    lastPos = other.lastPos;
}

void BamIndexHelper::merge(const BamIndexBaseHelper& otherBase, uint64_t offset) {
    const BamIndexHelper& other = as_bai(otherBase);
    // Each non-empty contig is copied into a one-contig helper with its own tables, then merged
    // with raw false, because finish() has already filled the other's linear gaps.
    for (int32_t i = 0; i < other.nContigs; ++i) {
        if (other.bins[i].empty()) continue;
        const int tid = other.firstTid + i;
        BamIndexHelper one(tid, 1, 0, 0);
        one.lastPos = other.lastPos;
        one.bins[0] = other.bins[i];
        one.linear[0] = other.linear[i];
        mergeContig(one, tid, offset, false);
    }
    // The per-contig helpers carry no unplaced records, so their count and first offset are taken
    // here.
    if (other.nNoCoor) {
        nNoCoor += other.nNoCoor;
        if (noCoorOff == kNone && other.noCoorOff != kNone) noCoorOff = other.noCoorOff + offset;
    }
}

}  // namespace talvoren
