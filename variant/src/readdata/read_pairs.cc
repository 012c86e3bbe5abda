// The order of reads, sorted clip vectors, the linking of overlapping mate
// clips and the extraction of mate pairs from read lists. Mates are found by
// name through per-call hash tables.

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "readdata/read.h"
#include "readdata/read_cursor.h"

namespace talvoren {

namespace {

// h = h * 131 + byte over the name's bytes.
struct ReadNameHash {
    size_t operator()(const char* s) const {
        uint64_t h = 0;
        for (; *s; ++s) h = h * 131 + static_cast<unsigned char>(*s);
        return static_cast<size_t>(h);
    }
};
struct ReadNameEqual {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};
template <class V>
using NameTable = std::unordered_map<const char*, V, ReadNameHash, ReadNameEqual>;

template <class T>
int three_way(T a, T b) {
    return (a > b) - (a < b);
}

// mpos set and the mate starting before `limit`.
bool mate_starts_before(const Read& r, int64_t limit) { return r.mpos != -1 && int64_t(r.mpos) < limit; }

// A clip of the whole read, for linking by alignment.
ReadClip whole_clip(Read* r) {
    ReadClip c;
    c.read = r;
    c.soff = 0;
    c.eoff = r->len;
    c.rpos = r->pos;
    c.rend = r->end;
    c.agreeQ = c.disagreeQ = c.indelCap = 0;
    return c;
}

}  // namespace

int compareReads(const Read& a, const Read& b) {
    const int ra = (a.flag & BAM_FREVERSE) != 0, rb = (b.flag & BAM_FREVERSE) != 0;
    if (ra != rb) return ra - rb;
    if (int c = std::strcmp(a.qname, b.qname)) return c;
    if (a.flag != b.flag) return int(a.flag) - int(b.flag);
    if (a.mapq != b.mapq) return int(a.mapq) - int(b.mapq);
    if (a.mtid != b.mtid) return three_way(a.mtid, b.mtid);
    if (a.mpos != b.mpos) return three_way(a.mpos, b.mpos);
    return three_way(a.isize, b.isize);
}

void getTrimmedReadClips(Locus begin, Locus end, uint8_t minQual, const std::list<Read*>& reads,
                         std::vector<ReadClip>& out, int flags) {
    out.clear();
    out.reserve(reads.size());
    ReadClip c;
    for (Read* r : reads)
        if (r->getTrimmedReadClip(begin, end, minQual, c, flags)) out.push_back(c);
    std::sort(out.begin(), out.end(), readClipLess);
}

void getReadClips(Locus begin, Locus end, const std::list<Read*>& reads, std::vector<ReadClip>& out) {
    out.clear();
    out.reserve(reads.size());
    ReadClip c;
    for (Read* r : reads)
        if (r->getReadClip(begin, end, c)) out.push_back(c);
    std::sort(out.begin(), out.end(), readClipLess);
}

void getReadClipsWithMates(Locus begin, Locus end, const std::list<Read*>& reads, std::vector<ReadClip>& out,
                           std::vector<int>& mateIndex) {
    getReadClips(begin, end, reads, out);
    mateIndex.assign(out.size(), -1);
    NameTable<int> seen;
    seen.reserve(out.size());
    for (int i = 0; i < static_cast<int>(out.size()); ++i) {
        auto [it, fresh] = seen.emplace(out[i].read->qname, i);
        if (fresh) continue;
        const int j = it->second;  // stays: a third clip of the name links with the first
        mateIndex[i] = j;
        mateIndex[j] = i;
    }
}

bool ReadClip::setOverlap(ReadClip& other, uint8_t agree, uint8_t disagree, uint8_t cap) {
    ReadClip* a = this;
    ReadClip* b = &other;
    if (b->sloc >= a->eloc || a->sloc >= b->eloc) return false;
    if (b->sloc < a->sloc) std::swap(a, b);
    // o: where the overlap starts in a, relative to a->soff; h: a's bases from there.
    int o, h;
    if (b->sloc == a->sloc) {
        o = 0;
        h = a->eoff - a->soff;
    } else if (b->sloc <= a->rpos) {  // b starts in a's leading soft-clipped part
        o = static_cast<int>(b->sloc - a->sloc);
        h = a->eoff - a->soff - o;
    } else if (b->sloc < a->rend) {
        ReadCursor cur(*a->read, a->rpos);
        const int x = cur.ref2read(b->sloc, false);
        o = x - a->soff;
        h = a->eoff - x;
    } else {  // b starts in a's trailing soft-clipped part
        h = static_cast<int>(a->eloc - b->sloc);
        o = (a->eoff - a->soff) - h;
    }
    const int length = std::min(h, b->eoff - b->soff);
    a->mate = b;
    a->ovlOff = o;
    b->mate = a;
    b->ovlOff = 0;
    for (ReadClip* c : {a, b}) {
        c->ovlLen = length;
        c->agreeQ = agree;
        c->disagreeQ = disagree;
        c->indelCap = cap;
    }
    return true;
}

bool ReadClip::setOverlapByRef(ReadClip& other, uint8_t agree, uint8_t disagree, uint8_t cap) {
    const Read& ra = *read;
    const Read& rb = *other.read;
    if (ra.pos >= rb.end || rb.pos >= ra.end) return false;
    const Locus start = std::max(ra.pos, rb.pos);
    // Read offsets of the overlap's start and of the end of the aligned bases.
    auto measure = [start](const Read& r, int& d, int& e) {
        ReadCursor cur(r);
        d = cur.ref2read(start, false);
        e = cur.ref2read(r.end, false);
        if (e == r.len && cur.opIndex > 0 && cur.opIndex <= r.cigar_count &&
            cigar_op(r.cigar[cur.opIndex - 1]) == CIGAR_S)
            e -= static_cast<int>(cigar_oplen(r.cigar[cur.opIndex - 1]));
    };
    int dA, eA, dB, eB;
    measure(ra, dA, eA);
    measure(rb, dB, eB);
    if (dA < soff || dB < other.soff) {
        const int shift = std::max(soff - dA, other.soff - dB);
        dA += shift;
        dB += shift;
    }
    const int length = std::min(std::min(eA, eoff) - dA, std::min(eB, other.eoff) - dB);
    if (length <= 0) return false;
    ovlOff = dA - soff;
    other.ovlOff = dB - other.soff;
    mate = &other;
    other.mate = this;
    for (ReadClip* c : {this, &other}) {
        c->ovlLen = length;
        c->agreeQ = agree;
        c->disagreeQ = disagree;
        c->indelCap = cap;
    }
    return true;
}

void pairOverlappingMates(std::vector<ReadClip>& clips, int agreeQ, int disagreeQ, int indelCap) {
    NameTable<size_t> open;
    for (size_t i = 0; i < clips.size(); ++i) {
        const Read& r = *clips[i].read;
        if (!mate_starts_before(r, clips[i].eloc)) continue;
        auto [it, fresh] = open.emplace(r.qname, i);
        if (fresh) continue;
        const size_t j = it->second;
        open.erase(it);  // a third clip of the name starts a new pair
        clips[j].setOverlap(clips[i], static_cast<uint8_t>(agreeQ), static_cast<uint8_t>(disagreeQ),
                            static_cast<uint8_t>(indelCap));
    }
}

void pairOverlappingMatesAcross(std::vector<ReadClip>& clips, const std::list<Read*>& reads,
                                std::vector<ReadClip>& mateClips, int agreeQ, int disagreeQ, int indelCap) {
    std::unordered_map<const Read*, size_t> clipOf;
    clipOf.reserve(clips.size());
    for (size_t i = 0; i < clips.size(); ++i) clipOf.emplace(clips[i].read, i);  // first clip wins

    std::vector<Read*> sorted;
    for (Read* r : reads)
        if (mate_starts_before(*r, r->end)) sorted.push_back(r);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Read* a, const Read* b) { return std::strcmp(a->qname, b->qname) < 0; });

    // The clips point into mateClips: every element must stay where it is, and
    // at most one whole clip is added per clip.
    mateClips.reserve(mateClips.size() + clips.size());
    auto link = [&](Read* withClip, Read* mate) {
        auto it = clipOf.find(withClip);
        if (it == clipOf.end()) return;
        mateClips.push_back(whole_clip(mate));
        clips[it->second].setOverlapByRef(mateClips.back(), static_cast<uint8_t>(agreeQ),
                                          static_cast<uint8_t>(disagreeQ), static_cast<uint8_t>(indelCap));
    };
    size_t i = 0;
    while (i < sorted.size()) {
        if (i + 1 >= sorted.size() || std::strcmp(sorted[i]->qname, sorted[i + 1]->qname) != 0) {
            ++i;
            continue;
        }
        Read* x = sorted[i];
        Read* y = sorted[i + 1];
        link(x, y);
        link(y, x);
        i += 2;
    }
}

namespace {

// Walks `reads` in order; qualifies(r) selects the reads that take part, and
// pairWith(earlier, later) says whether a read completes the pair of the
// earlier read of its name (otherwise the later read takes its place).
template <class Qualifies, class PairWith>
void extract_pairs(std::list<Read*>& reads, std::list<Read*>& pairs, Qualifies qualifies, PairWith pairWith) {
    NameTable<std::list<Read*>::iterator> open;
    for (auto it = reads.begin(); it != reads.end();) {
        auto cur = it++;
        Read* r = *cur;
        if (!qualifies(*r)) continue;
        auto found = open.find(r->qname);
        if (found == open.end()) {
            open.emplace(r->qname, cur);
            continue;
        }
        auto earlier = found->second;
        open.erase(found);
        if (!pairWith(**earlier, *r)) {
            open.emplace(r->qname, cur);
            continue;
        }
        pairs.splice(pairs.end(), reads, earlier);
        pairs.splice(pairs.end(), reads, cur);
    }
}

}  // namespace

void extractOverlappingMatePairs(std::list<Read*>& reads, std::list<Read*>& pairs) {
    extract_pairs(
        reads, pairs, [](const Read& r) { return mate_starts_before(r, r.end); },
        [](const Read&, const Read&) { return true; });
}

void extractOverlappingPairedReads(std::list<Read*>& reads, std::list<Read*>& pairs) {
    extract_pairs(
        reads, pairs, [](const Read& r) { return (r.flag & BAM_FPAIRED) != 0; },
        [](const Read& earlier, const Read& later) { return later.pos < earlier.end; });
}

void extractMatePairs(std::list<Read*>& reads, std::list<Read*>& pairs, int flagMask) {
    const uint32_t mask = static_cast<uint32_t>(flagMask);
    extract_pairs(
        reads, pairs, [mask](const Read& r) { return (r.flag & BAM_FPAIRED) && !(r.extFlag() & mask); },
        [](const Read&, const Read&) { return true; });
}

}  // namespace talvoren
