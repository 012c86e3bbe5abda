/*
 * Builds, merges, loads and saves per-contig indexes of a data file, stored as a header followed
 * by one entry per indexed contig. LinearChrIndex keeps one file offset per fixed-width bin of
 * positions. IntervalTreeChrIndex groups records into runs of kGroupSize and keeps each run's span
 * and byte range in an intrusive tree searched with subtree maxima. Both take records through
 * add() in position order, then done(). LinearIndex picks the kind from the header type:
 * VCF_INDEX_TYPE for a fresh index, the file's type when loaded. On save it turns the contig list
 * into "DICT:" properties and coarsens linear bins with optimize().
 */
#include "readdata/linear_index.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/check.h"
#include "base/error_catalog.h"
#include "base/plain_message.h"
#include "readdata/binary_io.h"
#include "readdata/iohandle.h"

namespace talvoren {

namespace {

// Equal to 2^32 - 1. save writes it when the data file cannot be examined, and load then skips the
// matching check.
constexpr int64_t kUnknown = 4294967295LL;  // size or time stamp not known
constexpr int32_t kFlagDictionary = 0x8000;  // old files: a sequence dictionary follows
const char kDictPrefix[] = "DICT:";
constexpr size_t kDictPrefixLen = sizeof kDictPrefix - 1;

int linearIndexType() {
    // Read once, on first use; later changes to VCF_INDEX_TYPE are not seen.
    static const int type = parseLinearIndexType(getenv("VCF_INDEX_TYPE"));
    return type;
}

}  // namespace

int parseLinearIndexType(const char* text) {
    // Only text that strtol reads as 2, such as "2" or " 2x", selects the interval tree; null,
    // empty or any other value gives type 1, the linear index.
    if (!text) return 1;
    long v = strtol(text, nullptr, 10);
    return v == 2 ? 2 : 1;
}

// ---- LinearChrIndex ----

void LinearChrIndex::add(uint32_t s, uint32_t e, off_t offset) {
    TV_ASSERT(s >= pos);
    longest = std::max<int64_t>(longest, int64_t(e) - int64_t(s));
    // Each bin reached for the first time gets end_offset, the offset passed with the previous
    // record. Example with binWidth 1000 and end_offset E before the first call: add(500, …, 10)
    // gives origin 0 and offsets {E}; add(2300, …, 25) needs bins 0 to 2 and gives {E, 10, 10}.
    size_t needed;
    if (offsets.empty()) {
        origin = int(s / binWidth);
        needed = 1;
    } else {
        needed = size_t(int64_t(s / binWidth) - origin + 1);
    }
    if (needed > offsets.size()) offsets.resize(needed, end_offset);
    ++count;
    end_offset = offset;
    pos = s;
}

// The extra last entry is the end of the contig's data; query and write use offsets.back() as that
// end.
void LinearChrIndex::done() { offsets.push_back(end_offset); }

bool LinearChrIndex::query(uint32_t begin, uint32_t, std::vector<Chunk>& chunks) const {
    // A record starting up to `longest` bases before `begin` may still reach it.
    int64_t from = begin > uint32_t(longest) ? int64_t(begin) - longest : 0;
    // Example: longest 300, begin 5000, binWidth 1000 and origin 2 give from 4700 and b = 2, so
    // the chunk runs from offsets[2] to the end. A negative b uses the first stored bin, and a b
    // past the last entry returns false. The end argument is unused because offsets bound only
    // where records start.
    int64_t b = from / binWidth - origin;
    if (offsets.empty() || b >= int64_t(offsets.size())) return false;
    chunks.emplace_back(offsets[size_t(std::max<int64_t>(b, 0))], offsets.back());
    return true;
}

void LinearChrIndex::trim(int n, off_t offset) {
    // Offsets below offset are raised to it. The loop stops at the first offset already there,
    // relying on offsets rising along the bins.
    count -= n;
    for (off_t& o : offsets) {
        if (o >= offset) break;
        o = offset;
    }
    start_offset = offset;
}

void LinearChrIndex::add(const GenomeIndex::ContigIndex& other, const BlockMap& map) {
    const auto& o = dynamic_cast<const LinearChrIndex&>(other);
    // An index without records takes the other's bin width; after that the widths must match.
    if (count == 0) binWidth = o.binWidth;
    TV_ASSERT(binWidth == o.binWidth);
    OffsetTranslator tr = translator(o, map);
    count += o.count;
    longest = std::max(longest, o.longest);
    if (!o.offsets.empty()) {
        // Bins below the first stored one repeat it, so a fresh index may as
        // well start where the other does.
        if (offsets.empty()) origin = o.origin;
        // i is the first bin this index lacks, and m is one past the other's last bin, its end
        // entry excluded. Example: origin 0 with 3 entries and an other with origin 2 and 4
        // entries give i = 3 and m = 5, so bins 3 and 4 copy the other's entries 1 and 2. Bins
        // this index already has keep their offsets.
        int64_t i = int64_t(origin) + int64_t(offsets.size());
        int64_t m = int64_t(o.origin) + int64_t(o.offsets.size()) - 1;  // last entry is the end
        if (i < m) {
            offsets.resize(size_t(m - origin));
            for (int64_t j = i; j < m; ++j) {
                offsets[size_t(j - origin)] = tr(o.offsets[size_t(std::max<int64_t>(0, j - o.origin))]);
            }
        }
    }
    // The other's end entry is not copied; its translated end becomes end_offset, the value done()
    // appends.
    end_offset = tr(o.end_offset);
    pos = std::max(pos, o.pos);
}

void LinearChrIndex::optimize(double threshold) {
    // Gathers every factor bins into one, where factor is the integer part of span * threshold /
    // (step * count). Example: span 1,000,000, threshold 100, largest step 5,000 and count 1,000
    // give 20. When this is below 2, when it is not finite (step or count 0), or when threshold is
    // 0, the bins stay; gVCF widths never change.
    if (offsets.size() < 2 || binWidth == LinearIndex::kGvcfBinWidth) return;
    double span = double(offsets.back() - offsets.front());
    off_t step = 0;
    for (size_t i = 1; i < offsets.size(); ++i) step = std::max(step, offsets[i] - offsets[i - 1]);
    double x = span * threshold / (double(step) * double(count));
    if (!std::isfinite(x) || x < 2) return;
    int64_t factor = int64_t(std::floor(x));
    // k = ceil((stored bins + origin) / factor), with the end entry excluded. New bin j takes old
    // bin j * factor, and old bins below origin take offsets[0], so the result starts at bin 0.
    int64_t k = (int64_t(offsets.size()) + origin + factor - 2) / factor;
    std::vector<off_t> regrouped;
    regrouped.reserve(size_t(k) + 1);
    for (int64_t j = 0; j < k; ++j) {
        regrouped.push_back(offsets[size_t(std::max<int64_t>(0, j * factor - origin))]);
    }
    regrouped.push_back(offsets.back());
    offsets.swap(regrouped);
    binWidth = int(binWidth * factor);
    origin = 0;
}

bool LinearChrIndex::read(IOHandle* in) {
    // Entry layout: name, width, bin count n, longest, a reserved field, record count, then n + 1
    // offsets whose last is the end. Loaded bins always start at origin 0.
    int32_t width, n, lng, reserved, cnt;
    if (!readCString(in, name) || !readLE(in, width) || !readLE(in, n) || !readLE(in, lng) ||
        !readLE(in, reserved) || !readLE(in, cnt)) {
        return false;
    }
    if (width <= 0 || n < 0) return false;
    binWidth = width;
    longest = lng;
    count = cnt;
    origin = 0;
    offsets.clear();
    // Grown while reading: a bogus count fails at the end of the file instead
    // of allocating.
    for (int64_t i = 0; i <= n; ++i) {
        int64_t o;
        if (!readLE(in, o)) return false;
        offsets.push_back(o);
    }
    start_offset = offsets.front();
    end_offset = offsets.back();
    return true;
}

bool LinearChrIndex::write(IOHandle* out) const {
    TV_ASSERT(!offsets.empty());
    // Bins are written from 0, repeating offsets[0] for those below origin, so the file needs no
    // origin; n is one less than the number of entries written.
    int32_t n = int32_t(origin + int64_t(offsets.size()) - 1);
    if (!writeCString(out, name) || !writeLE<int32_t>(out, binWidth) || !writeLE<int32_t>(out, n) ||
        !writeLE<int32_t>(out, longest) || !writeLE<int32_t>(out, 0) ||
        !writeLE<int32_t>(out, count)) {
        return false;
    }
    for (int64_t i = 0; i <= n; ++i) {
        if (!writeLE<int64_t>(out, offsets[size_t(std::max<int64_t>(0, i - origin))])) return false;
    }
    return true;
}

// ---- IntervalTreeChrIndex ----

namespace {

using Tree = IntervalTreeChrIndex::Tree;
using NodeTraits = Tree::node_traits;
using ConstNodePtr = NodeTraits::const_node_ptr;

const IntervalTreeChrIndex::Interval& valueOf(ConstNodePtr n) {
    return *Tree::value_traits::to_value_ptr(n);
}

ConstNodePtr rootOf(const Tree& tree) { return NodeTraits::get_parent(tree.end().pointed_node()); }

// Post-order pass that stores in each node the largest eloc in its subtree and returns it; an
// empty subtree gives 0.
uint32_t fillMaxima(ConstNodePtr n) {
    if (!n) return 0;
    const auto& v = valueOf(n);
    uint32_t m = std::max(v.eloc, std::max(fillMaxima(NodeTraits::get_left(n)),
                                           fillMaxima(NodeTraits::get_right(n))));
    const_cast<IntervalTreeChrIndex::Interval&>(v).maxEloc = m;
    return m;
}

// In-order walk pruned by the subtree maxima; false once a group starts at or
// after `end` (every later group does too).
bool walk(ConstNodePtr n, uint32_t begin, uint32_t end, std::vector<Chunk>& chunks) {
    if (!n) return true;
    const auto& v = valueOf(n);
    // Nothing under n ends after begin, so the whole subtree is skipped; a group whose eloc equals
    // begin is not taken either.
    if (begin >= v.maxEloc) return true;
    if (!walk(NodeTraits::get_left(n), begin, end, chunks)) return false;
    if (v.sloc >= end) return false;
    if (begin < v.eloc) chunks.emplace_back(v.startOffset, v.endOffset);
    return walk(NodeTraits::get_right(n), begin, end, chunks);
}

}  // namespace

IntervalTreeChrIndex::~IntervalTreeChrIndex() {
    // Nodes are allocated by insertCopy and the tree only links them, so each one is deleted here.
    tree_.clear_and_dispose([](Interval* iv) { delete iv; });
}

void IntervalTreeChrIndex::computeMaxima() const {
    fillMaxima(rootOf(tree_));
    maximaStale_ = false;
}

// Copies the five stored fields into a new node owned by the tree, leaving maxEloc to
// computeMaxima; each insertion marks the maxima stale.
void IntervalTreeChrIndex::insertCopy(const Interval& iv) {
    auto* node = new Interval;
    node->sloc = iv.sloc;
    node->eloc = iv.eloc;
    node->count = iv.count;
    node->startOffset = iv.startOffset;
    node->endOffset = iv.endOffset;
    tree_.insert(*node);
    maximaStale_ = true;
}

bool IntervalTreeChrIndex::query(uint32_t begin, uint32_t end, std::vector<Chunk>& chunks) const {
    // Loaded indexes have their maxima; only an index still being built is stale.
    if (maximaStale_) computeMaxima();
    walk(rootOf(tree_), begin, end, chunks);
    mergeChunks(chunks, 0);
    return !chunks.empty();
}

void IntervalTreeChrIndex::start(off_t offset) {
    ContigIndex::start(offset);
    // The first group starts and ends at the contig's start offset, so a contig with no records
    // adds no group.
    curr_.startOffset = curr_.endOffset = offset;
    curr_.count = 0;
}

void IntervalTreeChrIndex::closeGroup() {
    // An empty byte range means no records have come since the last close. Otherwise the next
    // group starts where this one ended, with sloc set to the old eloc until add gives the real
    // start.
    if (curr_.endOffset == curr_.startOffset) {
        TV_ASSERT(curr_.count == 0);
        return;
    }
    insertCopy(curr_);
    curr_.count = 0;
    curr_.sloc = curr_.eloc;
    curr_.startOffset = curr_.endOffset;
}

void IntervalTreeChrIndex::done() { closeGroup(); }

void IntervalTreeChrIndex::add(uint32_t s, uint32_t e, off_t offset) {
    TV_ASSERT(s >= pos);
    if (curr_.count == 0) {
        curr_.sloc = s;
        curr_.eloc = e;
    } else {
        // The largest end, not the last one: a long record early in the group
        // must still be found by a query that overlaps only its tail.
        curr_.eloc = std::max(curr_.eloc, e);
    }
    curr_.endOffset = offset;
    ++curr_.count;
    end_offset = offset;
    pos = s;
    ++count;
    // A group holds at most kGroupSize records; the last group of a contig, closed by done(), may
    // hold fewer.
    if (curr_.count == kGroupSize) closeGroup();
}

void IntervalTreeChrIndex::trim(int n, off_t offset) {
    count -= n;
    // Groups are visited in tree order while they start before offset: one reaching past offset is
    // cut to start there, and the others are deleted. erase_and_dispose returns the next iterator,
    // so the loop does not advance after an erase.
    for (auto it = tree_.begin(); it != tree_.end() && it->startOffset < offset;) {
        if (it->endOffset > offset) {
            it->startOffset = offset;
            ++it;
        } else {
            it = tree_.erase_and_dispose(it, [](Interval* iv) { delete iv; });
        }
    }
    maximaStale_ = true;
    start_offset = offset;
}

void IntervalTreeChrIndex::add(const GenomeIndex::ContigIndex& other, const BlockMap& map) {
    const auto& o = dynamic_cast<const IntervalTreeChrIndex&>(other);
    if (o.count <= 0) return;
    // Records added one by one since the last group (block records written by
    // the merging writer) must not be lost.
    closeGroup();
    OffsetTranslator tr = translator(o, map);
    count += o.count;
    for (const Interval& iv : o.tree_) {
        Interval copy = iv;
        copy.startOffset = tr(iv.startOffset);
        copy.endOffset = tr(iv.endOffset);
        insertCopy(copy);
    }
    end_offset = tr(o.end_offset);
    pos = std::max(pos, o.pos);
    curr_.count = 0;
    curr_.sloc = curr_.eloc;
    curr_.startOffset = curr_.endOffset = end_offset;
}

bool IntervalTreeChrIndex::read(IOHandle* in) {
    int32_t n;
    if (!readCString(in, name) || !readLE(in, n) || n < 0) return false;
    off_t lo = INT64_MAX, hi = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t sloc1, eloc, size;
        int64_t startOff;
        if (!readLE(in, sloc1) || !readLE(in, eloc) || !readLE(in, startOff) || !readLE(in, size)) {
            return false;
        }
        // Empty entries are dropped. The stored start is 1-based and becomes 0-based, and the byte
        // size becomes an end offset. count then becomes the number of groups kept, not of
        // records.
        if (size == 0) continue;
        Interval iv;
        iv.sloc = uint32_t(sloc1 - 1);
        iv.eloc = uint32_t(eloc);
        iv.startOffset = startOff;
        iv.endOffset = startOff + size;
        insertCopy(iv);
        lo = std::min(lo, iv.startOffset);
        hi = std::max(hi, iv.endOffset);
    }
    start_offset = lo;
    end_offset = hi;
    count = int(tree_.size());
    computeMaxima();
    return true;
}

bool IntervalTreeChrIndex::write(IOHandle* out) const {
    if (!writeCString(out, name) || !writeLE<int32_t>(out, int32_t(tree_.size()))) return false;
    // Same layout as read, in tree order, with the start written back as 1-based.
    for (const Interval& iv : tree_) {
        if (!writeLE<int32_t>(out, int32_t(iv.sloc + 1)) || !writeLE<int32_t>(out, int32_t(iv.eloc)) ||
            !writeLE<int64_t>(out, iv.startOffset) ||
            !writeLE<int32_t>(out, int32_t(iv.endOffset - iv.startOffset))) {
            return false;
        }
    }
    return true;
}

// ---- LinearIndex ----

LinearIndex::LinearIndex(const Param& param)
    : GenomeIndex(param),
      binWidth_(param.gvcf ? kGvcfBinWidth : kBinWidth),
      threshold_(param.partial ? 0 : 100) {
    // threshold_ 0 for a partial index makes optimize keep every bin; load replaces the type set
    // here with the file's.
    header_.type = linearIndexType();
}

GenomeIndex* LinearIndex::newEmpty() const {
    auto* idx = new LinearIndex(Param());
    idx->setContigs(contigs_);
    idx->header_ = header_;
    idx->threshold_ = threshold_;
    idx->binWidth_ = binWidth_;
    // A linear index copies the bin width of the first linear contig index the map yields, which
    // may differ from binWidth_ after optimize or load.
    if (header_.type == 1) {
        for (const auto& entry : contig_map_) {
            if (auto* lc = dynamic_cast<const LinearChrIndex*>(entry.second)) {
                idx->binWidth_ = lc->binWidth;
                break;
            }
        }
    }
    return idx;
}

GenomeIndex::ContigIndex* LinearIndex::newContigIndex(const char* name) const {
    ChrIndex* ci;
    if (header_.type == 2) {
        ci = new IntervalTreeChrIndex;
    } else {
        ci = new LinearChrIndex(binWidth_);
    }
    ci->name = name;
    return ci;
}

bool LinearIndex::readHeader(IOHandle* in) {
    Header& h = header_;
    if (!readLE(in, h.magic) || !readLE(in, h.type) || !readLE(in, h.version) ||
        !readCString(in, h.path) || !readLE(in, h.size) || !readLE(in, h.timestamp) ||
        !readCString(in, h.md5) || !readLE(in, h.flags)) {
        return false;
    }
    h.properties.clear();
    // Files before version 3 may carry a dictionary of names and lengths in place of properties.
    // It becomes "DICT:" properties, and the header is raised to version 3, so a save writes the
    // newer form.
    if (h.version < 3) {
        if (h.flags & kFlagDictionary) {
            int32_t n;
            if (!readLE(in, n)) return false;
            for (int32_t i = 0; i < n; ++i) {
                std::string name;
                int32_t length;
                if (!readCString(in, name) || !readLE(in, length)) return false;
                char value[16];
                snprintf(value, sizeof value, "%d", length);
                h.properties.emplace_back(kDictPrefix + name, value);
            }
            h.flags &= ~kFlagDictionary;
            h.version = 3;
        }
    } else {
        int32_t n;
        if (!readLE(in, n)) return false;
        for (int32_t i = 0; i < n; ++i) {
            std::string key, value;
            if (!readCString(in, key) || !readCString(in, value)) return false;
            h.properties.emplace_back(std::move(key), std::move(value));
        }
    }
    return true;
}

bool LinearIndex::writeHeader(IOHandle* out) const {
    const Header& h = header_;
    if (!writeLE(out, h.magic) || !writeLE(out, h.type) || !writeLE(out, h.version) ||
        !writeCString(out, h.path) || !writeLE(out, h.size) || !writeLE(out, h.timestamp) ||
        !writeCString(out, h.md5) || !writeLE(out, h.flags) ||
        !writeLE<int32_t>(out, int32_t(h.properties.size()))) {
        return false;
    }
    for (const auto& p : h.properties) {
        if (!writeCString(out, p.first) || !writeCString(out, p.second)) return false;
    }
    return true;
}

bool LinearIndex::load(const char* path) {
    std::string idxPath = std::string(path) + ".idx";
    std::unique_ptr<IOHandle> in(IOHandle::create(idxPath.c_str(), "r"));
    if (!in) {
        TV_PRINT_AS_IS(stderr, "Failed to open index file %s: %s\n", idxPath.c_str(), strerror(errno));
        return false;
    }
    if (!readHeader(in.get())) {
        TV_PRINT_AS_IS(stderr, "Failed to load header from index file %s: %s\n", idxPath.c_str(),
                ioErrorText(in.get()));
        return false;
    }
    if (header_.magic != kMagic || (header_.type != 1 && header_.type != 2)) {
        TV_PRINT_AS_IS(stderr, "File %s is not an index file\n", idxPath.c_str());
        return false;
    }
    // The data file is checked only when it opens. A size mismatch fails the load; an outdated
    // index only warns.
    if (std::unique_ptr<IOHandle> data{IOHandle::create(path, "q")}) {
        off_t size = data->size();
        if (size >= 0 && header_.size != kUnknown && header_.size != size) {
            TV_PRINT_AS_IS(stderr, "File size mismatch in index header %s\n", idxPath.c_str());
            return false;
        }
        long mtime = data->mtime();
        // timestamp is in milliseconds: a data file changed at 1000 s against a stored 999500
        // gives the warning.
        if (mtime >= 0 && header_.timestamp != kUnknown && int64_t(mtime) * 1000 > header_.timestamp) {
            fprintf(stderr, "Warning: outdated index file %s\n", idxPath.c_str());
        }
    }
    // Contigs named by DICT properties are registered before the entries are read.
    for (const auto& p : header_.properties) {
        if (p.first.compare(0, kDictPrefixLen, kDictPrefix) != 0) continue;
        // The length is kept so that a saved copy lists the same dictionary.
        ensureContig(p.first.substr(kDictPrefixLen), uint32_t(strtoul(p.second.c_str(), nullptr, 10)));
    }
    int32_t n;
    bool ok = readLE(in.get(), n) && n >= 0;
    for (int32_t i = 0; ok && i < n; ++i) {
        // newContigIndex uses the header_.type just read, so each entry is parsed as the file's
        // kind. A contig name already indexed fails the load.
        std::unique_ptr<ChrIndex> ci(static_cast<ChrIndex*>(newContigIndex("")));
        ok = ci->read(in.get()) && !hasContigIndex(ci->name);
        if (ok) addContigIndex(ci.release());
    }
    if (!ok) {
        TV_PRINT_AS_IS(stderr, "Failed to load indices from index file %s: %s\n", idxPath.c_str(),
                ioErrorText(in.get()));
        return false;
    }
    return true;
}

bool LinearIndex::save(const char* path) {
    std::string idxPath = std::string(path) + ".idx";
    off_t size = -1;
    long mtime = -1;
    if (std::unique_ptr<IOHandle> data{IOHandle::create(path, "q")}) {
        size = data->size();
        mtime = data->mtime();
    }
    header_.path = path;
    // Size and time are recorded afresh, as kUnknown when the data file cannot be examined; time
    // is stored in milliseconds.
    header_.size = size >= 0 ? int64_t(size) : kUnknown;
    header_.timestamp = mtime >= 0 ? int64_t(mtime) * 1000 : kUnknown;
    header_.flags = 0;
    auto& props = header_.properties;
    // Old dictionary entries are dropped first, so the rewritten list names each contig once, in
    // contigs_ order.
    props.erase(std::remove_if(props.begin(), props.end(),
                               [](const std::pair<std::string, std::string>& p) {
                                   return p.first.compare(0, kDictPrefixLen, kDictPrefix) == 0;
                               }),
                props.end());
    int32_t withIndex = 0;
    for (const Contig& c : contigs_) {
        char value[16];
        snprintf(value, sizeof value, "%u", c.length);
        props.emplace_back(std::string(kDictPrefix) + c.name, value);
        if (ChrIndex* ci = static_cast<ChrIndex*>(contig_map_[c.name])) {
            ci->optimize(threshold_);
            ++withIndex;
        }
    }

    std::unique_ptr<IOHandle> out(IOHandle::create(idxPath.c_str(), "w"));
    if (!out) {
        TV_PRINT_AS_IS(stderr, "Failed to create index file %s: %s\n", idxPath.c_str(), strerror(errno));
        return false;
    }
    if (!writeHeader(out.get())) {
        TV_PRINT_AS_IS(stderr, "Failed to save header to index file %s: %s\n", idxPath.c_str(),
                ioErrorText(out.get()));
        return false;
    }
    bool ok = writeLE<int32_t>(out.get(), withIndex);
    for (const Contig& c : contigs_) {
        if (!ok) break;
        if (const ChrIndex* ci = static_cast<const ChrIndex*>(contig_map_[c.name])) {
            ok = ci->write(out.get());
        }
    }
    if (!ok) {
        TV_PRINT_AS_IS(stderr, "Failed to save indices to index file %s: %s\n", idxPath.c_str(),
                ioErrorText(out.get()));
        return false;
    }
    // close can report a failed final write, so its result is checked.
    if (out->close() != 0) {
        fprintf(stderr, err_fmt(TV_ERRFMT("Failed to close file %s: %s\n")), idxPath.c_str(),
                ioErrorText(out.get()));
        return false;
    }
    // Tabix indexes left beside the data file by an earlier output of the same
    // name no longer describe it.
    removeIndexFile(path, ".tbi");
    removeIndexFile(path, ".csi");
    return true;
}

}  // namespace talvoren
