// Clips that leave out a read's low-quality ends and adaptor bases, and clips
// that keep soft-clipped bases at their implied reference positions.
//
// Both builders place a read's bases at consecutive positions: the aligned
// part [A0, A1) (pos and end unless moved), a soft span [S0, S1) that extends
// it by the leading and trailing soft clips, and read offsets 0 to len. A base
// of the leading soft part lies at S0 + its offset, one of the trailing soft
// part at S1 minus the bases after it, and the aligned part follows the CIGAR.
// Positions are kept in int64 so that the arithmetic near 0 cannot wrap.

#include <algorithm>
#include <cstdlib>

#include "readdata/read.h"
#include "readdata/read_cursor.h"

namespace talvoren {

namespace {

// A pair whose fragment bounds the read: template length set, paired, both
// mapped, on opposite strands.
bool usable_pair(const Read& r) {
    const bool strandsDiffer = ((r.flag >> 4) ^ (r.flag >> 5)) & 1;
    return r.isize != 0 && (r.flag & 0xD) == 0x1 && strandsDiffer;
}

bool is_reverse(const Read& r) { return r.flag & BAM_FREVERSE; }

int64_t abs_isize(const Read& r) { return std::llabs(static_cast<int64_t>(r.isize)); }

}  // namespace

bool Read::getTrimmedReadClip(Locus begin, Locus endw, uint8_t minQual, ReadClip& out, int flags) {
    const int n = len;
    if (n == 0) return false;
    const uint8_t* q = getQuals();
    // [c, d): from the first to the last base of quality >= minQual.
    int c = 0;
    while (c < n && q[c] < minQual) ++c;
    int d = n;
    while (d > 0 && q[d - 1] < minQual) --d;
    if (d == 0 || d <= c) return false;

    int head, tail;
    getSoftClips(head, tail);
    int64_t S0 = static_cast<int64_t>(pos) - head;
    if (S0 < 0) {  // bases that would lie before position 0 are dropped
        c = std::max<int64_t>(c, -S0);
        S0 = 0;
    }
    int64_t S1 = static_cast<int64_t>(end) + tail, A0 = pos, A1 = end, P = S0 + d;
    if (S0 + d < static_cast<int64_t>(pos) && !(flags & kTrimNoReanchor)) {
        // Every good base lies in the leading soft clip: move the read so that
        // they end right at its aligned start.
        const int64_t shift = static_cast<int64_t>(pos) - d - S0;
        S0 = static_cast<int64_t>(pos) - d;
        A0 += shift;
        A1 += shift;
        S1 += shift;
        P = pos;
    }

    const bool usable = usable_pair(*this);
    const bool ok = is_reverse(*this) ? int64_t(mpos) + 1 < int64_t(end)
                                      : int64_t(mpos) + isize >= int64_t(pos);
    const bool adaptor = (flags & kTrimAdaptor) && usable && ok;
    int64_t lo = S0, hi = S1;
    if ((flags & kTrimAlignedOnly) || ((flags & kTrimAdaptor) && !adaptor)) {
        lo = A0;
        hi = A1;
    }
    if (adaptor) {
        if (is_reverse(*this))
            lo = std::max<int64_t>(lo, mpos);
        else
            hi = std::min(hi, lo + abs_isize(*this));
    }

    int64_t sloc = std::max<int64_t>(lo, begin), eloc = std::min<int64_t>(hi, endw);
    if (sloc >= eloc) return false;

    ReadCursor cur(*this, static_cast<Locus>(A0));
    int soff;
    if (sloc <= A0) {
        soff = static_cast<int>(sloc - S0);
    } else if (A1 <= sloc) {
        soff = static_cast<int>(n - S1 + sloc);
    } else {
        soff = cur.ref2read(static_cast<Locus>(sloc), true);
        if (cur.onOp(CIGAR_D) && soff >= c) {
            sloc = cur.refPos + cur.opLength();
            if (sloc >= eloc) return false;
        }
    }
    if (soff < c) {
        soff = c;
        if (S0 + c <= A0)
            sloc = S0 + c;
        else if (c + S1 < A1 + n)
            sloc = cur.read2ref(c, false);
        else
            sloc = c + S1 - n;
        if (sloc >= eloc) return false;
    }

    int eoff;
    if (eloc <= A0) {
        eoff = static_cast<int>(eloc - S0);
    } else if (A1 <= eloc) {
        eoff = static_cast<int>(n + eloc - S1);
    } else {
        Locus e = static_cast<Locus>(eloc);
        eoff = cur.ref2read(e, false);
        cur.backOffDeletion(e);
        eloc = e;
    }
    if (eoff > d) {
        eoff = d;
        if (P <= A0) {
            eloc = P;
        } else if (d + S1 < A1 + n) {
            if (cur.readPos > d) cur = ReadCursor(*this, static_cast<Locus>(A0));
            eloc = cur.read2ref(d, true);
        } else {
            eloc = d + S1 - n;
        }
    }
    if (eoff <= soff) return false;

    out = ReadClip();
    out.read = this;
    out.soff = soff;
    out.eoff = eoff;
    out.sloc = static_cast<Locus>(sloc);
    out.eloc = static_cast<Locus>(eloc);
    out.rpos = static_cast<Locus>(A0);
    out.rend = static_cast<Locus>(A1);
    return true;
}

bool Read::getSoftClippedReadClip(Locus begin, Locus endw, Locus locus, int margin, uint8_t minQual,
                                  ReadClip& out) {
    const int64_t n = len;
    int head, tail;
    getSoftClips(head, tail);
    // h: the read offset that lies at S0 (bases before position 0 are dropped).
    int64_t S0 = static_cast<int64_t>(pos) - head, h = 0;
    if (S0 < 0) {
        h = -S0;
        S0 = 0;
    }
    int64_t S1 = static_cast<int64_t>(end) + tail, A0 = pos, A1 = end, e = n;

    if (usable_pair(*this)) {  // bases beyond the fragment are cut
        if (!is_reverse(*this) && int64_t(pos) <= int64_t(mpos) + isize) {
            A1 = std::min<int64_t>(int64_t(pos) + abs_isize(*this), end);
            if (A1 < int64_t(end)) {
                e = n - S1 + A1;
                S1 = A1;
            }
        } else if (is_reverse(*this) && int64_t(mpos) + 1 < int64_t(end)) {
            A0 = std::max<int64_t>(mpos, pos);
            if (A0 > int64_t(pos)) {
                h += A0 - S0;
                S0 = A0;
            }
        }
    }

    // Window end: the read offset at endw, counted linearly from S0, and the
    // reference end recomputed for it.
    if (S0 + 1 < int64_t(endw) && int64_t(endw) < e - h + S0) {
        const int64_t oldE = e;
        e = int64_t(endw) + h - S0;
        if (e - h + S0 <= A0) {  // inside the leading soft part
            S1 = A1 = e - h + S0;
        } else if (A1 + oldE < e + S1) {  // inside the trailing soft part
            S1 -= oldE - e;
        } else {
            ReadCursor fresh(*this);
            S1 = A1 = fresh.read2ref(static_cast<int>(e), true);
        }
    }
    // Window begin.
    if (int64_t(begin) < S1 && S0 + 1 < int64_t(begin)) {
        if (int64_t(begin) < A0) {
            h += int64_t(begin) - S0;
            S0 = begin;
        } else if (A1 <= int64_t(begin)) {
            return false;
        } else {
            ReadCursor fresh(*this);
            h = fresh.ref2read(begin, false);
            S0 = A0 = begin;
        }
    }

    if (h >= e) return false;
    // Quality trimming; bases of quality equal to minQual are trimmed here.
    const uint8_t* q = getQuals();
    int64_t s = h;
    while (s < e && q[s] <= minQual) ++s;
    if (s >= e) return false;
    int64_t t = e;
    while (t > s && q[t - 1] <= minQual) --t;
    if (t <= s) return false;

    ReadCursor fresh(*this);
    int64_t start, stop;
    if (S0 + s - h < A0) {
        start = S0 + s - h;
    } else {
        if (s + S1 < A1 + e)
            start = fresh.read2ref(static_cast<int>(s), false);
        else
            start = S1 - (e - s);
        A0 = start;
    }
    if (A0 + s >= start + t) {
        stop = start + (t - s);
        A1 = stop;
    } else if (A1 + e < t + S1) {
        stop = S1 - (e - t);
    } else {
        stop = fresh.read2ref(static_cast<int>(t), true);
        A1 = stop;
    }
    if (A1 <= A0) A0 = A1 = stop;

    // Soft-clipped bases are kept only when the aligned part starts or ends near the locus.
    const int64_t L = locus;
    const bool near = (A0 >= L - margin && A0 <= L + 1) || (A1 > L && A1 <= L + 1 + margin);
    int64_t soff, eoff, sloc, eloc;
    if (near) {
        soff = s;
        eoff = t;
        sloc = start;
        eloc = stop;
    } else {
        soff = s - start + A0;
        eoff = t - stop + A1;
        sloc = A0;
        eloc = A1;
    }
    if (eoff <= soff) return false;

    const int64_t widen = std::llabs(static_cast<int64_t>(margin));
    sloc = std::max<int64_t>(0, sloc - widen);
    eloc += widen;
    if (cigar_count > 0 && cigar_op(cigar[0]) == CIGAR_I && start == int64_t(pos))
        sloc = std::max<int64_t>(0, sloc - cigar_oplen(cigar[0]));
    if (cigar_count > 0 && cigar_op(cigar[cigar_count - 1]) == CIGAR_I && stop == int64_t(end))
        eloc += cigar_oplen(cigar[cigar_count - 1]);

    out.read = this;
    out.soff = static_cast<int32_t>(soff);
    out.eoff = static_cast<int32_t>(eoff);
    out.sloc = static_cast<Locus>(sloc);
    out.eloc = static_cast<Locus>(eloc);
    out.mate = nullptr;
    return true;
}

}  // namespace talvoren
