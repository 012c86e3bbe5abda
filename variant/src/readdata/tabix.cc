/*
 * Builds, saves and loads tabix-style genomic indexes in the ".tbi" or ".csi" layout. Each contig
 * has an Index holding bins of the binning scheme, each with chunks of file offsets, and a linear
 * index of the lowest offset per window. add() fills these while records are written in coordinate
 * order. optimize() folds small bins into their parents before save(), and query() turns a region
 * into merged chunk ranges. save() and load() pass a header, contig names, one block per contig
 * and a trailer through a BGZF stream. In lazy mode the bins are dropped after loading, reread
 * from each block's recorded position by getContigIndex(), and freed again in release().
 */
#include "readdata/tabix.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "base/check.h"
#include "base/error_catalog.h"
#include "base/plain_message.h"
#include "base/exception.h"
#include "readdata/bgzfhandle.h"
#include "readdata/binary_io.h"
#include "readdata/iohandle.h"

namespace talvoren {

namespace {

// The ".tbi" shape: 2^14-base windows and 5 levels, so covered positions stop at 2^(14+15) = 2^29.
constexpr TabixLayout kTbiLayout{Tabix::kTbiMagic, 14, 5};
// Chunk spans below this many compressed bytes are folded into the parent bin.
constexpr off_t kMergeDistance = 0x10000;
// Coarser folding of a lazily reloaded GVCF index.
constexpr off_t kLazyGvcfDistance = 0x40000;

// Read once per process; later changes to VCF_INDEX_TYPE have no effect.
const TabixLayout& processLayout() {
    static const TabixLayout layout = parseTabixIndexType(getenv("VCF_INDEX_TYPE"));
    return layout;
}

// First bin of the level `level` levels below the top (0: the top bin).
inline uint64_t firstBin(int level) { return ((uint64_t(1) << (3 * level)) - 1) / 7; }

// The smallest bin that holds [beg, end) (the published region-to-bin rule).
uint32_t reg2bin(uint64_t beg, uint64_t end, int min_shift, int depth) {
    // end is made inclusive. The search climbs from the deepest level, adding 3 bits per level,
    // until both ends fall in one bin. With 14 and 5, [0,100) gives firstBin(5) = 4681.
    // [16000,17000) crosses a 2^14 boundary and lands at level 4 as bin 585.
    --end;
    int s = min_shift;
    for (int l = depth; l > 0; --l, s += 3) {
        if (beg >> s == end >> s) return uint32_t(firstBin(l) + (beg >> s));
    }
    return 0;
}

}  // namespace

// Parses "kind[:min_shift[:depth]]". Only kind 2 gives CSI, so "2:14:6" gives CSI with a top shift
// of 32. A null text or any rejected value gives the ".tbi" layout.
TabixLayout parseTabixIndexType(const char* text) {
    if (!text) return kTbiLayout;
    char* p;
    long kind = strtol(text, &p, 10);
    long min_shift = 14, depth = 5;
    if (*p == ':') {
        min_shift = strtol(p + 1, &p, 10);
        if (*p == ':') depth = strtol(p + 1, &p, 10);
    }
    // A top shift beyond 62 bits cannot be represented; such a request keeps ".tbi".
    if (kind != 2 || min_shift < 0 || depth <= 0 || min_shift + 3 * depth > 62) return kTbiLayout;
    return TabixLayout{Tabix::kCsiMagic, int32_t(min_shift), int32_t(depth)};
}

// ---- Tabix::Index ----

Tabix::Index::Index(int min_shift, int depth)
    : min_shift(min_shift), depth(depth), top_shift(min_shift + 3 * depth), lastBin(bins.end()) {}

Tabix::Index::~Index() {
    // Every lazy user releases what it took before the index goes away.
    TV_ASSERT(refcnt == 0);
}

// One past the first bin of a tree one level deeper. For depth 5 this is (2^18-1)/7 + 1 = 37450.
uint32_t Tabix::Index::metaBin() const { return uint32_t(firstBin(depth + 1) + 1); }

// Records must arrive with nondecreasing starts; pos holds the last start. Linear windows are
// stored only from the first record's window onward. New windows get end_offset, the offset where
// the previous record ended and this one begins.
void Tabix::Index::add(uint32_t s, uint32_t e, off_t offset) {
    TV_ASSERT(s >= pos && s < e);
    if ((uint64_t(e) - 1) >> top_shift) throw RuntimeError(TV_FORMAT_ERR("Locus %u out of range\n", e));
    uint64_t w = (uint64_t(e) - 1) >> min_shift;
    if (linear.empty()) origin = int(s >> min_shift);
    if (linear.empty() || w - uint64_t(origin) >= linear.size()) {
        linear.resize(size_t(w - uint64_t(origin) + 1), end_offset);
    }
    uint32_t bin = reg2bin(s, e, min_shift, depth);
    // A record in the same bin as the previous one stretches that chunk's end instead of opening a
    // new chunk.
    if (lastBin != bins.end() && lastBin->first == bin && !lastBin->second.chunks.empty()) {
        lastBin->second.chunks.back().second = offset;
    } else {
        lastBin = bins.emplace(bin, Bin()).first;
        lastBin->second.loffset = 0;
        lastBin->second.chunks.emplace_back(end_offset, offset);
    }
    ++count;
    end_offset = offset;
    pos = s;
}

// The region is clipped to the covered range. m starts as the linear entry for begin's window,
// clamped to the stored windows. At each level, every bin from b0 to b1 contributes its chunks,
// and the loffset of the bin holding begin can raise m. Chunks are then clipped so none starts
// before m, and merged.
bool Tabix::Index::query(uint32_t begin, uint32_t end, std::vector<Chunk>& chunks) const {
    uint64_t b = begin, e = end;
    const uint64_t limit = uint64_t(1) << top_shift;
    if (e > limit) e = limit;
    if (b >= e) return false;
    off_t m = 0;
    if (!linear.empty()) {
        int64_t w = int64_t(b >> min_shift) - origin;
        w = std::max<int64_t>(0, std::min<int64_t>(w, int64_t(linear.size()) - 1));
        m = linear[size_t(w)];
    }
    for (int level = 0, shift = top_shift; shift >= min_shift; ++level, shift -= 3) {
        uint64_t t = firstBin(level);
        uint64_t b0 = t + (b >> shift), b1 = t + ((e - 1) >> shift);
        auto it = bins.lower_bound(uint32_t(b0));
        if (it != bins.end() && it->first == b0) m = std::max<off_t>(m, off_t(it->second.loffset & ~kMark));
        for (; it != bins.end() && it->first <= b1; ++it) {
            chunks.insert(chunks.end(), it->second.chunks.begin(), it->second.chunks.end());
        }
    }
    if (m > 0) {
        for (Chunk& c : chunks) {
            c.first = std::max(c.first, m);
            c.second = std::max(c.second, m);
        }
    }
    mergeChunks(chunks, 0);
    return !chunks.empty();
}

// Drops n records and everything before offset. Linear entries are nondecreasing, so raising them
// stops at the first one already at or past offset. Chunks ending at or before offset go, a
// straddling chunk is clipped, and empty bins are erased.
void Tabix::Index::trim(int n, off_t offset) {
    count -= n;
    for (off_t& o : linear) {
        if (o >= offset) break;
        o = offset;
    }
    for (auto it = bins.begin(); it != bins.end();) {
        auto& ch = it->second.chunks;
        size_t k = 0;
        while (k < ch.size() && ch[k].second <= offset) ++k;
        ch.erase(ch.begin(), ch.begin() + long(k));
        if (!ch.empty() && ch.front().first < offset) ch.front().first = offset;
        if (ch.empty()) {
            if (lastBin == it) lastBin = bins.end();
            it = bins.erase(it);
        } else {
            ++it;
        }
    }
    start_offset = offset;
}

// Appends another contig index, with its offsets translated through the block map. Linear windows
// are added only past this index's last one. Windows before o.origin take o's first entry.
// Example: this index covers windows 2..4 and o covers 3..6, so windows 5 and 6 take o.linear[2]
// and o.linear[3].
void Tabix::Index::add(const GenomeIndex::ContigIndex& other, const BlockMap& map) {
    const auto& o = dynamic_cast<const Tabix::Index&>(other);
    if (o.count <= 0) return;
    OffsetTranslator tr = translator(o, map);
    count += o.count;
    if (!o.linear.empty()) {
        // Windows below the first stored one repeat it, so a fresh index may as
        // well start where the other does.
        if (linear.empty()) origin = o.origin;
        int64_t i = int64_t(origin) + int64_t(linear.size());
        int64_t k = int64_t(o.origin) + int64_t(o.linear.size());
        if (i < k) {
            linear.resize(size_t(k - origin));
            for (int64_t j = i; j < k; ++j) {
                linear[size_t(j - origin)] = tr(o.linear[size_t(std::max<int64_t>(0, j - o.origin))]);
            }
        }
    }
    end_offset = tr(o.end_offset);
    for (const auto& entry : o.bins) {
        if (entry.second.chunks.empty()) continue;
        Bin& bin = bins[entry.first];
        for (const Chunk& c : entry.second.chunks) bin.chunks.emplace_back(tr(c.first), tr(c.second));
    }
    // This lets a following add() extend the last bin's chunk when the bin numbers match.
    lastBin = bins.empty() ? bins.end() : std::prev(bins.end());
    pos = std::max(pos, o.pos);
}

// Works bottom-up, level by level. A bin's range is [t, 8t], because the next level starts at
// 8t+1. A bin whose chunks span less than distance folds into parent (bin-1)/8, and the parent is
// marked. With BGZF the span is measured in compressed block addresses, offset >> 16. Surviving
// bins take the linear entry of their first window as loffset.
void Tabix::Index::optimize(off_t distance, bool bgzf) {
    if (distance == 0 || bins.size() <= 1) return;
    lastBin = bins.end();
    const uint64_t deepestLast = 8 * firstBin(depth);
    for (int level = depth; level >= 0; --level) {
        const uint64_t t = firstBin(level);
        const int shift = min_shift + 3 * (depth - level);
        for (auto it = bins.lower_bound(uint32_t(t)); it != bins.end() && it->first <= 8 * t;) {
            auto& ch = it->second.chunks;
            if (ch.empty()) {
                it = bins.erase(it);
                continue;
            }
            off_t first = ch.front().first, last = ch.back().second;
            off_t span = bgzf ? (last >> 16) - (first >> 16) : last - first;
            if (span < distance && t != 0) {
                Bin& parent = bins[(it->first - 1) / 8];
                parent.chunks.insert(parent.chunks.end(), ch.begin(), ch.end());
                std::sort(parent.chunks.begin(), parent.chunks.end());
                parent.loffset |= kMark;
                it = bins.erase(it);
                continue;
            }
            if (!linear.empty()) {
                // The bin's index within its level, shifted by the level's extra bits, gives the
                // first min_shift window it covers.
                int64_t w = (int64_t(it->first - t) << (shift - min_shift)) - origin;
                w = std::max<int64_t>(0, std::min<int64_t>(w, int64_t(linear.size()) - 1));
                it->second.loffset = (it->second.loffset & kMark) | uint64_t(linear[size_t(w)]);
            }
            ++it;
        }
    }
    if (bgzf) {
        // Chunks of one bin that follow each other with no chunk of another bin
        // in between are joined.
        std::vector<std::tuple<off_t, off_t, uint32_t>> all;
        for (auto& entry : bins) {
            if (entry.first > deepestLast) continue;
            for (const Chunk& c : entry.second.chunks) all.emplace_back(c.first, c.second, entry.first);
            entry.second.chunks.clear();
            entry.second.loffset &= ~kMark;
        }
        // Sorting is by start offset across all bins, and every bin's chunk list is rebuilt from
        // the sorted list.
        std::sort(all.begin(), all.end());
        bool havePrev = false;
        uint32_t prevBin = 0;
        for (const auto& c : all) {
            auto& ch = bins[std::get<2>(c)].chunks;
            if (havePrev && prevBin == std::get<2>(c)) {
                ch.back().second = std::max(ch.back().second, std::get<1>(c));
            } else {
                ch.emplace_back(std::get<0>(c), std::get<1>(c));
            }
            havePrev = true;
            prevBin = std::get<2>(c);
        }
    } else {
        // Only bins that received folded chunks hold unsorted, possibly overlapping lists, so only
        // those are merged.
        for (auto& entry : bins) {
            if (entry.first > deepestLast || !(entry.second.loffset & kMark)) continue;
            entry.second.loffset &= ~kMark;
            mergeChunks(entry.second.chunks, 0);
        }
    }
}

// An origin of -1 marks the bins as unloaded for getContigIndex(). The swap also releases the
// vector's capacity.
void Tabix::Index::releaseBins() {
    bins.clear();
    lastBin = bins.end();
    std::vector<off_t>().swap(linear);
    origin = -1;
}

// Reads one contig's block. Bin counts accumulate into count, start_offset and end_offset, so
// callers reset these first. A bin listed twice fails the read.
bool Tabix::Index::readBlock(IOHandle* in, bool csi) {
    int32_t n_bin;
    if (!readLE(in, n_bin) || n_bin < 0) return false;
    const uint32_t meta = metaBin();
    for (int32_t i = 0; i < n_bin; ++i) {
        uint32_t bin;
        uint64_t loffset = 0;
        int32_t n_chunk;
        if (!readLE(in, bin) || (csi && !readLE(in, loffset)) || !readLE(in, n_chunk) || n_chunk < 0) {
            return false;
        }
        std::vector<Chunk> chunks;
        for (int32_t j = 0; j < n_chunk; ++j) {
            uint64_t b, e;
            if (!readLE(in, b) || !readLE(in, e)) return false;
            chunks.emplace_back(off_t(b), off_t(e));
        }
        if (bin == meta) {
            // Regenerated when saved; its record count is the best count there is.
            if (n_chunk == 2) {
                hasMeta = true;
                metaMapped = uint64_t(chunks[1].first);
                metaUnmapped = uint64_t(chunks[1].second);
            }
            continue;
        }
        // Bins numbered above the meta bin are stored but do not count toward the range or the
        // record count.
        if (bin < meta && !chunks.empty()) {
            start_offset = std::min(start_offset, chunks.front().first);
            end_offset = std::max(end_offset, chunks.back().second);
            count += n_chunk;
        }
        auto ins = bins.emplace(bin, Bin());
        if (!ins.second) return false;  // a bin listed twice
        ins.first->second.loffset = loffset;
        ins.first->second.chunks.swap(chunks);
    }
    if (hasMeta) count = int(metaMapped);
    if (!csi) {
        int32_t n_intv;
        if (!readLE(in, n_intv) || n_intv < 0) return false;
        std::vector<off_t> windows;
        for (int32_t i = 0; i < n_intv; ++i) {
            uint64_t v;
            if (!readLE(in, v)) return false;
            windows.push_back(off_t(v));
        }
        // A leading run of equal windows is stored once. [A,A,A,B] gives origin 2 and linear
        // [A,B], and writeBlock expands it back to four entries.
        size_t run = 0;  // last window of the leading run equal to the first
        while (run + 1 < windows.size() && windows[run + 1] == windows[0]) ++run;
        origin = windows.empty() ? 0 : int(run);
        linear.assign(windows.begin() + long(windows.empty() ? 0 : run), windows.end());
    } else {
        origin = 0;
    }
    lastBin = bins.end();
    return true;
}

// kMark is stripped from each loffset. A meta pseudo-bin is added when count > 0. The ".tbi"
// linear list is rewritten at full length, repeating the first stored entry for windows below
// origin.
bool Tabix::Index::writeBlock(IOHandle* out, bool csi) const {
    const bool withMeta = count > 0;
    if (!writeLE<int32_t>(out, int32_t(bins.size() + (withMeta ? 1 : 0)))) return false;
    auto writeBin = [&](uint32_t number, uint64_t loffset, const std::vector<Chunk>& chunks) {
        if (!writeLE(out, number) || (csi && !writeLE<uint64_t>(out, loffset & ~kMark)) ||
            !writeLE<int32_t>(out, int32_t(chunks.size()))) {
            return false;
        }
        for (const Chunk& c : chunks) {
            if (!writeLE<uint64_t>(out, uint64_t(c.first)) || !writeLE<uint64_t>(out, uint64_t(c.second))) {
                return false;
            }
        }
        return true;
    };
    for (const auto& entry : bins) {
        if (!writeBin(entry.first, entry.second.loffset, entry.second.chunks)) return false;
    }
    if (withMeta) {
        // The metadata pseudo-bin: the contig's data range, then its records
        // with and without coordinates.
        std::vector<Chunk> meta{{start_offset, end_offset}, {off_t(count), 0}};
        if (!writeBin(metaBin(), 0, meta)) return false;
    }
    if (!csi) {
        int64_t n = linear.empty() ? 0 : int64_t(origin) + int64_t(linear.size());
        if (!writeLE<int32_t>(out, int32_t(n))) return false;
        for (int64_t i = 0; i < n; ++i) {
            if (!writeLE<uint64_t>(out, uint64_t(linear[size_t(std::max<int64_t>(0, i - origin))]))) {
                return false;
            }
        }
    }
    return true;
}

// ---- Tabix ----

Tabix::Tabix(const Param& param) : Tabix(param, processLayout()) {}

// A distance of 0 makes optimize() return at once, so partial outputs keep every bin.
Tabix::Tabix(const Param& param, const TabixLayout& layout)
    : GenomeIndex(param), merge_distance_(param.partial ? 0 : kMergeDistance), lazy_(param.lazy) {
    header_.magic = layout.magic;
    header_.min_shift = layout.min_shift;
    header_.depth = layout.depth;
}

Tabix::~Tabix() = default;

// An empty index with this one's layout, header, merge distance and contig list, built from a
// default Param.
GenomeIndex* Tabix::newEmpty() const {
    auto* idx = new Tabix(Param(), TabixLayout{header_.magic, header_.min_shift, header_.depth});
    idx->header_ = header_;
    idx->merge_distance_ = merge_distance_;
    idx->GenomeIndex::setContigs(contigs_);
    return idx;
}

GenomeIndex::ContigIndex* Tabix::newContigIndex(const char* name) const {
    auto* ci = new Index(header_.min_shift, header_.depth);
    ci->name = name;
    return ci;
}

// Runs only on the first call. bits becomes the smallest value at or above min_shift with 2^bits ≥
// the longest known length. With 14 and 5, a contig of 2^30+1 needs 31 bits, which exceeds 29, so
// the layout switches to CSI with depth (31-14+2)/3 = 6.
void Tabix::setContigs(const std::vector<Contig>& contigs) {
    if (contigs_.empty()) {
        uint64_t longest = 0;
        const char* name = "";
        for (const Contig& c : contigs) {
            // 4294967295 is an unknown length (a header line without one).
            if (c.length != UINT32_MAX && c.length > longest) {
                longest = c.length;
                name = c.name;
            }
        }
        int bits = header_.min_shift;
        while ((uint64_t(1) << bits) < longest) ++bits;
        if (bits >= 32) throw RuntimeError(TV_FORMAT_ERR("Contig %s too long\n", name));
        if (bits > header_.min_shift + 3 * header_.depth) {
            header_.magic = kCsiMagic;
            header_.depth = (bits - header_.min_shift + 2) / 3;
        }
    }
    GenomeIndex::setContigs(contigs);
}

namespace {

struct Preset {
    const char* name;
    int32_t format, col_seq, col_beg, col_end, meta;
};

const Preset kPresets[] = {
    {"sam", 1, 3, 4, 4, '@'},
    {"vcf", 2, 1, 2, 2, '#'},
    {"bed", 0x10000, 1, 2, 3, '#'},
    {"gff", 0, 1, 4, 5, '#'},
};

}  // namespace

// The layout picks the suffix, and an index of the other kind for the same path is removed. For
// "x.bed.gz", bgzf becomes true and the preset becomes "bed". A name without a dot defaults to
// "vcf". An unmatched preset leaves the header's format fields as they were.
bool Tabix::save(const char* path) {
    const bool csi = header_.magic == kCsiMagic;
    std::string idxPath = std::string(path) + (csi ? ".csi" : ".tbi");
    removeIndexFile(path, csi ? ".tbi" : ".csi");
    // Readers take a ".idx" beside the data file first: one left by an earlier
    // plain output of the same name would shadow this index.
    removeIndexFile(path, ".idx");

    // Preset from the Param, else from the extension under ".gz".
    const char* slash = strrchr(path, '/');
    std::string base = slash ? slash + 1 : path;
    bool bgzf = false;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && base.compare(dot + 1, std::string::npos, "gz") == 0) {
        bgzf = true;
        base.resize(dot);
        dot = base.rfind('.');
    }
    std::string preset = param_.preset;
    if (preset.empty()) preset = dot == std::string::npos ? "vcf" : base.substr(dot + 1);
    for (const Preset& p : kPresets) {
        if (strcasecmp(p.name, preset.c_str()) == 0) {
            header_.format = p.format;
            header_.col_seq = p.col_seq;
            header_.col_beg = p.col_beg;
            header_.col_end = p.col_end;
            header_.meta = p.meta;
        }
    }

    std::string names;
    std::vector<const Index*> refs;
    // Contigs without an index are left out, so n_ref and the NUL-separated name list cover only
    // indexed contigs.
    for (const Contig& c : contigs_) {
        auto* ci = static_cast<Index*>(contig_map_[c.name]);
        if (!ci) continue;
        ci->optimize(merge_distance_, bgzf);
        refs.push_back(ci);
        names.append(c.name);
        names.push_back('\0');
    }
    header_.n_ref = int32_t(refs.size());
    header_.l_nm = int32_t(names.size());

    IOHandle* raw = IOHandle::create(idxPath.c_str(), "w");
    if (!raw) {
        TV_PRINT_AS_IS(stderr, "Failed to create tabix file %s: %s\n", idxPath.c_str(), strerror(errno));
        return false;
    }
    BGZFHandle out(raw, -1);
    const Header& h = header_;
    bool ok = writeLE(&out, h.magic);
    // In CSI, l_aux counts the seven int32 fields from format to l_nm (28 bytes) plus the names,
    // and n_ref follows the names; in ".tbi" it precedes them.
    if (csi) ok = ok && writeLE(&out, h.min_shift) && writeLE(&out, h.depth) && writeLE<int32_t>(&out, h.l_nm + 28);
    else ok = ok && writeLE(&out, h.n_ref);
    ok = ok && writeLE(&out, h.format) && writeLE(&out, h.col_seq) && writeLE(&out, h.col_beg) &&
         writeLE(&out, h.col_end) && writeLE(&out, h.meta) && writeLE(&out, h.skip) &&
         writeLE(&out, h.l_nm) && out.write(names.data(), names.size()) == ssize_t(names.size());
    if (csi) ok = ok && writeLE(&out, h.n_ref);
    if (!ok) {
        TV_PRINT_AS_IS(stderr, "Failed to save header to tabix file %s: %s\n", idxPath.c_str(), ioErrorText(&out));
        return false;
    }
    for (const Index* ci : refs) {
        if (!ci->writeBlock(&out, csi)) {
            TV_PRINT_AS_IS(stderr, "Failed to save indices to tabix file %s: %s\n", idxPath.c_str(),
                    ioErrorText(&out));
            return false;
        }
    }
    // The trailer holds the count of records without coordinates.
    if (!writeLE<uint64_t>(&out, n_no_coor_)) {
        TV_PRINT_AS_IS(stderr, "Failed to save trailer to tabix file %s: %s\n", idxPath.c_str(), ioErrorText(&out));
        return false;
    }
    if (out.close() != 0) {
        TV_PRINT_AS_IS(stderr, "Failed to write to file %s: %s\n", idxPath.c_str(), ioErrorText(&out));
        return false;
    }
    return true;
}

bool Tabix::load(const char* path) {
    std::string idxPath;
    IOHandle* raw = nullptr;
    bool csiFile = false;
    int err = ENOENT;
    // ".tbi" is tried before ".csi", and the search stops at the first error other than a missing
    // file.
    for (const char* suffix : {".tbi", ".csi"}) {
        idxPath = std::string(path) + suffix;
        raw = IOHandle::create(idxPath.c_str(), "r");
        if (raw) {
            csiFile = suffix[1] == 'c';
            break;
        }
        err = errno;
        if (err != ENOENT) break;
    }
    if (!raw) {
        // With neither file present, name the usual one.
        if (err == ENOENT) idxPath = std::string(path) + ".tbi";
        TV_PRINT_AS_IS(stderr, "Failed to open tabix file %s: %s\n", idxPath.c_str(), strerror(err));
        return false;
    }
    const off_t fileSize = raw->size();
    std::unique_ptr<BGZFHandle> in(new BGZFHandle(raw, -1));
    Header& h = header_;
    bool ok = readLE(in.get(), h.magic);
    std::string names;
    const char* why = nullptr;  // a header that reads but cannot be right
    if (ok && h.magic == kTbiMagic) {
        h.min_shift = 14;
        h.depth = 5;
        ok = readLE(in.get(), h.n_ref) && readLE(in.get(), h.format) && readLE(in.get(), h.col_seq) &&
             readLE(in.get(), h.col_beg) && readLE(in.get(), h.col_end) && readLE(in.get(), h.meta) &&
             readLE(in.get(), h.skip) && readLE(in.get(), h.l_nm);
        if (ok && (h.l_nm < 0 || h.n_ref < 0)) why = "invalid header field";
        if (ok && !why) {
            names.resize(size_t(h.l_nm));
            ok = in->read(&names[0], names.size()) == ssize_t(names.size());
        }
    } else if (ok && h.magic == kCsiMagic) {
        int32_t l_aux;
        ok = readLE(in.get(), h.min_shift) && readLE(in.get(), h.depth) && readLE(in.get(), l_aux) &&
             readLE(in.get(), h.format) && readLE(in.get(), h.col_seq) && readLE(in.get(), h.col_beg) &&
             readLE(in.get(), h.col_end) && readLE(in.get(), h.meta) && readLE(in.get(), h.skip) &&
             readLE(in.get(), h.l_nm);
        // The names must fit inside the aux bytes. Any aux bytes after the names are read and
        // dropped.
        if (ok && (l_aux < 28 || h.l_nm < 0 || h.l_nm > l_aux - 28 || h.min_shift < 0 || h.depth <= 0 ||
                   h.min_shift + 3 * h.depth > 62)) {
            why = "invalid header field";
        }
        if (ok && !why) {
            std::string aux(size_t(l_aux - 28), '\0');
            ok = in->read(&aux[0], aux.size()) == ssize_t(aux.size()) && readLE(in.get(), h.n_ref);
            names.assign(aux, 0, size_t(h.l_nm));
            if (ok && h.n_ref < 0) why = "invalid header field";
        }
    } else if (ok) {
        why = "unknown magic";
    }
    if (!ok || why) {
        TV_PRINT_AS_IS(stderr, "Failed to load header from tabix file %s: %s\n", idxPath.c_str(),
                why ? why : ioErrorText(in.get()));
        return false;
    }
    // The magic must match the suffix the file was found under.
    if ((h.magic == kCsiMagic) != csiFile) {
        TV_PRINT_AS_IS(stderr, "File %s is not a tabix file\n", idxPath.c_str());
        return false;
    }
    const bool csi = csiFile;
    // Lazy loading needs a known size above kLazyMinFileSize; smaller files stay fully loaded.
    if (lazy_ && (fileSize < 0 || fileSize <= kLazyMinFileSize)) lazy_ = false;

    // Names, each ending in a NUL byte, exactly l_nm bytes and n_ref names.
    std::vector<Index*> refs;
    bool namesOk = true;
    // Each name must end in a NUL. A name seen before already has an index attached and fails the
    // load.
    for (size_t p = 0; p < names.size() && namesOk;) {
        size_t nul = names.find('\0', p);
        if (nul == std::string::npos) {
            namesOk = false;
            break;
        }
        auto it = ensureContig(names.substr(p, nul - p), 0);
        if (it->second) {
            namesOk = false;  // a name listed twice
            break;
        }
        auto* ci = static_cast<Index*>(newContigIndex(it->first.c_str()));
        ci->start_offset = INT64_MAX;
        ci->end_offset = 0;
        it->second = ci;
        refs.push_back(ci);
        p = nul + 1;
    }
    if (!namesOk || int32_t(refs.size()) != h.n_ref) {
        TV_PRINT_AS_IS(stderr, "Failed to load indices from tabix file %s: %s\n", idxPath.c_str(),
                "names do not match the reference count");
        return false;
    }
    for (Index* ci : refs) {
        // Each block's position is recorded so lazy mode can reread it later.
        ci->blockPosition = in->seek(0, SEEK_CUR);
        if (!ci->readBlock(in.get(), csi)) {
            TV_PRINT_AS_IS(stderr, "Failed to load indices from tabix file %s: %s\n", idxPath.c_str(),
                    ioErrorText(in.get()));
            return false;
        }
    }
    record_count_ = 0;
    for (Index* ci : refs) {
        record_count_ += ci->count;
        // Totals are taken before the bins are dropped, so record_count_ still covers every
        // contig.
        if (lazy_) ci->releaseBins();
    }
    uint64_t noCoor;
    // An absent trailer with no read error is accepted and leaves n_no_coor_ as it was.
    if (readLE(in.get(), noCoor)) {
        n_no_coor_ = noCoor;
    } else if (in->error()) {
        TV_PRINT_AS_IS(stderr, "Failed to load trailer from tabix file %s: %s\n", idxPath.c_str(), in->strerror());
        return false;
    }
    if (lazy_) {
        // A second handle is kept for rereads, because in is closed below.
        reader_.reset(in->open(idxPath.c_str(), "r"));
        if (!reader_) {
            TV_PRINT_AS_IS(stderr, "Failed to open tabix file %s: %s\n", idxPath.c_str(), strerror(errno));
            return false;
        }
        index_path_ = idxPath;
    }
    if (in->close() != 0) {
        TV_PRINT_AS_IS(stderr, "Failed to load trailer from tabix file %s: %s\n", idxPath.c_str(), in->strerror());
        return false;
    }
    return true;
}

GenomeIndex::ContigIndex* Tabix::getContigIndex(const char* name) {
    auto* ci = static_cast<Index*>(GenomeIndex::getContigIndex(name));
    if (!ci || !lazy_) return ci;
    std::lock_guard<std::mutex> lock(mutex_);
    // The first holder of an unloaded index rereads it. The counters are reset because readBlock
    // accumulates into them, and a failed reread undoes the increment before throwing.
    if (ci->refcnt++ < 1 && ci->origin < 0) {
        ci->count = 0;
        ci->origin = 0;
        ci->hasMeta = false;
        ci->start_offset = INT64_MAX;
        ci->end_offset = 0;
        if (reader_->seek(ci->blockPosition, SEEK_SET) < 0 ||
            !ci->readBlock(reader_.get(), header_.magic == kCsiMagic)) {
            --ci->refcnt;
            throw RuntimeError(TV_FORMAT_ERR("Failed to reload index for %s from file %s, %s\n", name,
                                             index_path_.c_str(), ioErrorText(reader_.get())));
        }
        // GVCF data indexed as ".tbi" is folded more coarsely after a reread.
        if (param_.gvcf && header_.magic == kTbiMagic) ci->optimize(kLazyGvcfDistance, true);
    }
    return ci;
}

// Each getContigIndex() call is matched by one release(). The last holder frees the bins, and the
// next user rereads them.
void Tabix::release(ContigIndex* ci) {
    if (!ci || !lazy_) return;
    auto* ti = static_cast<Index*>(ci);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--ti->refcnt == 0) ti->releaseBins();
}

}  // namespace talvoren
