// CIGAR walks over a window, clip lengths, the plain clip builder and the
// accessors of a clip's bases, qualities and BI/BD text.

#include <algorithm>
#include <cstring>

#include "base/check.h"
#include "readdata/cigar_map.h"
#include "readdata/read.h"
#include "readdata/read_cursor.h"

namespace talvoren {

namespace {

// Turns a CIGAR op code into the type bit that the masks of cigarIterNext test; there it only
// fills nextType with the kind of the following op, and it gives H the kIterOther bit even though
// cigarIterNext skips H ops with type 0.
int32_t type_bit(uint32_t op) {
    switch (op) {
    case CIGAR_M:
    case CIGAR_EQ:
    case CIGAR_X:
        return Read::kIterMatch;
    case CIGAR_I:
        return Read::kIterIns;
    case CIGAR_D:
        return Read::kIterDel;
    case CIGAR_S:
        return Read::kIterSoft;
    default:  // N, H, P, B and invalid codes
        return Read::kIterOther;
    }
}

}  // namespace

// Clamps the window to the read's reference span [pos, end) and starts the walk at reference pos
// and read offset 0; for example b=100, e=200, pos=150, end=180 gives wbegin 150 and wend 180.
void Read::cigarIterInit(CigarIter& it, Locus b, Locus e, int mask) const {
    it.wbegin = static_cast<int32_t>(std::max(b, pos));
    it.wend = static_cast<int32_t>(std::min(e, end));
    it.mask = mask;
    it.eloc = static_cast<int32_t>(pos);
    it.eoff = it.op = it.next = it.type = 0;
    it.sloc = it.soff = it.prevType = it.nextType = it.lcut = it.rcut = 0;
}

// Steps one op per turn, moving eloc along the reference and eoff along the read, and returns true
// for the next op whose type is in the mask and that touches the window, with both spans trimmed
// to it; false ends the walk.
bool Read::cigarIterNext(CigarIter& it) const {
    const uint32_t wbegin = static_cast<uint32_t>(it.wbegin);
    const uint32_t wend = static_cast<uint32_t>(it.wend);
    // Using <= lets an op that starts exactly at wend, such as an insertion there, still be
    // visited.
    while (it.next < cigar_count && static_cast<uint32_t>(it.eloc) <= wend) {
        it.prevType = it.type;
        it.sloc = it.eloc;
        it.soff = it.eoff;
        it.nextType = it.lcut = it.rcut = 0;
        const uint32_t word = cigar[it.next++];
        const uint32_t op = cigar_op(word);
        const int32_t L = static_cast<int32_t>(cigar_oplen(word));
        it.op = op < 10 ? kCigarLetters[op] : '?';
        const bool query = cigar_consumes_query(op);
        switch (op) {
        case CIGAR_M:
        case CIGAR_EQ:
        case CIGAR_X:
            it.type = kIterMatch;
            it.eloc += L;
            it.eoff += L;
            break;
        case CIGAR_I:
            it.type = kIterIns;
            it.eoff += L;
            break;
        case CIGAR_D:
            it.type = kIterDel;
            it.eloc += L;
            break;
        // A hard clip moves neither position and is never reported; type 0 leaves the op after it
        // with prevType 0, and a trailing H ends the walk at once.
        case CIGAR_H:
            it.type = 0;
            if (it.next == cigar_count) return false;
            continue;
        default:
            if (query) it.eoff += L;
            if (cigar_consumes_ref(op)) it.eloc += L;
            it.type = op == CIGAR_S ? kIterSoft : kIterOther;
            break;
        }
        const uint32_t s = static_cast<uint32_t>(it.sloc), e = static_cast<uint32_t>(it.eloc);
        // An op with reference length touches when it ends past wbegin; an op with no reference
        // length touches when it sits at or after wbegin. With wbegin 100, a match over [90,100)
        // does not touch, but an insertion at 100 does.
        const bool touches = e >= wbegin && ((e > s && e > wbegin) || (e == s && s >= wbegin));
        if (!(it.type & it.mask) || !touches) continue;
        // Left cut: with wbegin 100, a match over [90,120) gets lcut 10 and soff moves forward 10.
        // Only ops that consume read bases move soff, and prevType becomes the op's own type
        // because the piece before the cut belongs to the same op.
        if (s < wbegin) {
            if (query) it.soff += static_cast<int32_t>(wbegin - s);
            it.lcut = static_cast<int32_t>(wbegin - s);
            it.prevType = it.type;
            it.sloc = it.wbegin;
        }
        // Right cut: the op is trimmed to wend and next jumps to the end, so the following call
        // returns false.
        if (wend < e) {
            if (query) it.eoff -= static_cast<int32_t>(e - wend);
            it.rcut = static_cast<int32_t>(e - wend);
            it.nextType = it.type;
            it.eloc = it.wend;
            it.next = cigar_count;
        } else if (it.next < cigar_count) {
            it.nextType = type_bit(cigar_op(cigar[it.next]));
        }
        // A piece with reference length is returned; a piece without one, such as an insertion, is
        // returned only if it spans read bases.
        if (static_cast<uint32_t>(it.sloc) < static_cast<uint32_t>(it.eloc)) return true;
        return it.soff < it.eoff;
    }
    return false;
}

// Adds up S ops at each end, stepping over H, up to the first other op; when the CIGAR is only
// soft clips, both loops count the same ops, so "5S" gives head 5 and tail 5.
void Read::getSoftClips(int& head, int& tail) const {
    head = tail = 0;
    for (int i = 0; i < cigar_count; ++i) {
        const uint32_t op = cigar_op(cigar[i]);
        if (op == CIGAR_S)
            head += static_cast<int>(cigar_oplen(cigar[i]));
        else if (op != CIGAR_H)
            break;
    }
    for (int i = cigar_count - 1; i >= 0; --i) {
        const uint32_t op = cigar_op(cigar[i]);
        if (op == CIGAR_S)
            tail += static_cast<int>(cigar_oplen(cigar[i]));
        else if (op != CIGAR_H)
            break;
    }
}

// Looks only at the first and last op; the tail needs two ops, so a lone H op counts as head only.
void Read::getHardClips(int& head, int& tail) const {
    head = tail = 0;
    if (cigar_count > 0 && cigar_op(cigar[0]) == CIGAR_H) head = static_cast<int>(cigar_oplen(cigar[0]));
    if (cigar_count >= 2 && cigar_op(cigar[cigar_count - 1]) == CIGAR_H)
        tail = static_cast<int>(cigar_oplen(cigar[cigar_count - 1]));
}

Locus Read::getSoftStart() const {
    int head, tail;
    getSoftClips(head, tail);
    // Floors at 0: pos 3 with a 5-base leading clip gives 0.
    return static_cast<uint32_t>(head) > pos ? 0 : pos - static_cast<uint32_t>(head);
}

Locus Read::getSoftEnd() const {
    int head, tail;
    getSoftClips(head, tail);
    return end + static_cast<uint32_t>(tail);
}

// Counts clipped bases whose quality is at least minQual at each end, with clip lengths capped at
// len so the quality reads stay inside the read.
void Read::countSoftClipQual(int& head, int& tail, uint8_t minQual) {
    int lead, trail;
    getSoftClips(lead, trail);
    head = tail = 0;
    if (cigar_count == 0) return;
    const uint8_t* q = getQuals();
    lead = std::min(lead, len);
    trail = std::min(trail, len);
    for (int i = 0; i < lead; ++i) head += q[i] >= minQual;
    for (int i = len - trail; i < len; ++i) tail += q[i] >= minQual;
}

// Maps the overlap's two reference ends to read offsets with one cursor, the second call resuming
// from the first; false when the window and the read do not overlap.
bool Read::getAlignment(Locus b, Locus e, int& soff, int& eoff) const {
    if (pos >= e || b >= end) return false;
    ReadCursor cur(*this);
    soff = cur.ref2read(std::max(b, pos), false);
    eoff = cur.ref2read(std::min(e, end), false);
    TV_ASSERT(eoff <= len);
    return true;
}

bool Read::getReadClip(Locus b, Locus e, ReadClip& out) {
    Locus sloc = std::max(b, pos), eloc = std::min(e, end);
    if (sloc >= eloc) return false;
    ReadCursor cur(*this);
    int soff = 0;
    // soff stays 0 when the window starts at or before pos; otherwise the start is mapped with
    // stopBeforeInsertion set.
    if (pos < sloc) soff = cur.ref2read(sloc, true);
    // A start that falls in a deletion moves to the end of the deletion, and the clip is empty if
    // that reaches eloc.
    if (cur.onOp(CIGAR_D)) {
        sloc = cur.refPos + cur.opLength();
        if (sloc >= eloc) return false;
    }
    const int eoff = cur.ref2read(eloc, false);
    // eloc may still move back off a deletion after eoff has been mapped.
    cur.backOffDeletion(eloc);
    // Resets the clip's other fields, such as pads and mate, to their defaults.
    out = ReadClip();
    out.read = this;
    out.soff = soff;
    out.eoff = eoff;
    out.sloc = sloc;
    out.eloc = eloc;
    out.rpos = pos;
    out.rend = end;
    return true;
}

void padReadClipsAtEdges(Locus sloc, Locus eloc, std::vector<ReadClip>& clips, int minExtent, int maxPad) {
    for (ReadClip& c : clips) {
        if (c.mate) continue;
        // Only clips without a mate that start exactly at sloc are padded, and only when the read
        // extends at least minExtent before sloc on the reference and has at least minExtent bases
        // before soff; with maxPad 10 and soff 30 the pad is 10. The cap of 255 keeps it inside
        // uint8_t.
        if (c.sloc == sloc && int64_t(sloc) >= int64_t(c.rpos) + minExtent && c.soff >= minExtent)
            c.lpad = static_cast<uint8_t>(std::min({maxPad, c.soff, 255}));
        const int len = c.read->len;
        if (c.eloc == eloc && int64_t(c.rend) >= int64_t(eloc) + minExtent && len >= c.eoff + minExtent)
            c.rpad = static_cast<uint8_t>(std::min({maxPad, len - c.eoff, 255}));
    }
}

// Without pads this returns a pointer into the read's own bases. With pads it writes lpad 'Z', the
// clip's bases and rpad 'Z' into buf, which must hold lpad + n + rpad bytes.
const uint8_t* Read::clipGetBases(uint8_t* buf, const ReadClip& c) {
    const uint8_t* b = getBases();
    if (!c.lpad && !c.rpad) return b + c.soff;
    const int n = c.eoff - c.soff;
    std::memset(buf, 'Z', c.lpad);
    std::memcpy(buf + c.lpad, b + c.soff, n);
    std::memset(buf + c.lpad + n, 'Z', c.rpad);
    return buf;
}

// The cap of overlap base i (0-based inside the overlap): agreeQ when the
// mate's base at the same overlap position is the same letter, else disagreeQ.
uint8_t Read::mateCap(const ReadClip& c, int i) {
    const uint8_t mine = getBases()[c.soff + c.ovlOff + i];
    const ReadClip& m = *c.mate;
    const uint8_t theirs = m.read->getBases()[m.soff + m.ovlOff + i];
    return mine == theirs ? c.agreeQ : c.disagreeQ;
}

// There are three cases: with pads, the pad positions get quality 127; without a mate, this
// returns a pointer into the read; with a mate, the clip is copied and its overlap positions are
// capped.
const uint8_t* Read::clipGetQuals(uint8_t* buf, const ReadClip& c) {
    const uint8_t* q = getQuals();
    const int n = c.eoff - c.soff;
    if (c.lpad || c.rpad) {
        std::memset(buf, 127, c.lpad);
        std::memcpy(buf + c.lpad, q + c.soff, n);
        std::memset(buf + c.lpad + n, 127, c.rpad);
        return buf;
    }
    if (!c.mate) return q + c.soff;
    std::memcpy(buf, q + c.soff, n);
    // ovlOff can be negative or the overlap can run past the clip, so the range is clamped: with
    // n=50, ovlOff=-5 and ovlLen=20, positions 0 to 14 are capped, using mate overlap positions 5
    // to 19.
    const int from = std::max(0, c.ovlOff), to = std::min(n, c.ovlOff + c.ovlLen);
    for (int x = from; x < to; ++x) buf[x] = std::min(buf[x], mateCap(c, x - c.ovlOff));
    return buf;
}

// x is an offset in the whole read, not in the clip, so the overlap test adds soff.
uint8_t Read::clipGetQual(const ReadClip& c, int x) {
    TV_ASSERT(c.lpad == 0 && c.rpad == 0);
    const uint8_t q = getQuals()[x];
    const int from = c.soff + c.ovlOff;
    if (!c.mate || x < from || x >= from + c.ovlLen) return q;
    return std::min(q, mateCap(c, x - from));
}

// The left pad is lpad-1 bytes of 0xA0 and then a quote, so it is exactly lpad bytes long; with
// lpad 3 it is two 0xA0 bytes and a quote. The right pad mirrors it, and no terminating zero is
// written.
const char* Read::clipGetIndelText(char* buf, const ReadClip& c, const char* text) {
    const int n = c.eoff - c.soff;
    if (c.lpad || c.rpad) {
        char* p = buf;
        if (c.lpad > 0) {
            std::memset(p, '\xA0', c.lpad - 1);
            p += c.lpad - 1;
            *p++ = '\'';
        }
        if (text)
            std::memcpy(p, text + c.soff, n);
        else
            std::memset(p, 'N', n);
        p += n;
        if (c.rpad > 0) {
            *p++ = '\'';
            std::memset(p, '\xA0', c.rpad - 1);
        }
        return buf;
    }
    // The cap applies only with a mate and an indelCap of at most 221, so that indelCap+33, moved
    // into the text's +33 encoding, stays at most 254.
    const bool cap = c.mate && c.indelCap <= 221;
    // With tag text and no cap, this returns a pointer into the tag itself; missing text is given
    // as 'N' bytes in buf.
    if (text && !cap) return text + c.soff;
    if (text)
        std::memcpy(buf, text + c.soff, n);
    else
        std::memset(buf, 'N', n);
    if (cap) {
        const uint8_t limit = static_cast<uint8_t>(c.indelCap + 33);
        const int from = std::max(0, c.ovlOff), to = std::min(n, c.ovlOff + c.ovlLen);
        for (int x = from; x < to; ++x)
            if (static_cast<uint8_t>(buf[x]) > limit) buf[x] = static_cast<char>(limit);
    }
    return buf;
}

const char* Read::clipGetBI(char* buf, const ReadClip& c) { return clipGetIndelText(buf, c, getBI()); }
const char* Read::clipGetBD(char* buf, const ReadClip& c) { return clipGetIndelText(buf, c, getBD()); }

// Orders clips by sloc, breaking ties with compareReads on their reads.
bool readClipLess(const ReadClip& a, const ReadClip& b) {
    if (a.sloc != b.sloc) return a.sloc < b.sloc;
    return compareReads(*a.read, *b.read) < 0;
}

}  // namespace talvoren
