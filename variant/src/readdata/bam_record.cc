/*
 * Works on BAM alignment records and headers: computing bins, reference ends and query or
 * reference lengths from the CIGAR, checking CIGAR layout and read status, ordering records,
 * allocating, copying and filling them, folding back (B) operations into a plain alignment,
 * syncing mate flags, computing insert sizes, and copying or comparing headers. A record's data
 * buffer holds, in order, the NUL-terminated name (qname_len bytes), cigar_count 4-byte
 * operations, the sequence packed two bases per byte, seq_len quality bytes, then aux_len bytes of
 * tags. bam_grow is the growth path that bam_copy1, bam_set1 and bam_remove_back_ops go through.
 * The end field caches the reference end; bam_endpos reads it, and bam_dup1 and bam_set1 reset it
 * to 0 so it is recomputed.
 */
#include "readdata/bam_record.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "readdata/bam_aux.h"

namespace talvoren {

namespace {

// n rounded up to a power of two (a power of two stays as it is).
size_t round_up_pow2(size_t n) {
    // 0 and 1 come back unchanged; otherwise p doubles until it reaches n, so 5 gives 8 and 8
    // gives 8.
    if (n <= 1) return n;
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Clamps to [-INT_MAX, INT_MAX] so a difference of two int32 values can be returned as int without
// overflow.
int clamp_int(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < -INT_MAX) return -INT_MAX;
    return static_cast<int>(v);
}

// Codes above 9 are invalid; for placement they behave like the clips of P's rule.
bool is_clip_or_pad(uint32_t op) {
    return op == CIGAR_S || op == CIGAR_H || op == CIGAR_P || op == CIGAR_B || op > CIGAR_B;
}

// Base i lives in byte i >> 1: an even i takes the high nibble, an odd i the low one, so i = 3
// writes the low half of byte 1 and leaves the other base intact.
void set_base(uint8_t* seq, int i, int code) {
    uint8_t& byte = seq[i >> 1];
    if (i & 1)
        byte = static_cast<uint8_t>((byte & 0xf0) | code);
    else
        byte = static_cast<uint8_t>((byte & 0x0f) | code << 4);
}

}  // namespace

// The probe's low-order byte is 1, so reading 0 as the first byte in memory means the most
// significant byte is stored first.
bool bam_is_big_endian() {
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

// Bins are taken on the half-open span [beg, end), so end is decremented to make it inclusive; the
// smallest window holding both ends wins. Example: beg 20000, end 20100 gives 20000 >> 14 == 20099
// >> 14 == 1, so bin 4681 + 1 = 4682.
int bam_reg2bin(int beg, int end) {
    --end;
    if (beg >> 14 == end >> 14) return ((1 << 15) - 1) / 7 + (beg >> 14);
    if (beg >> 17 == end >> 17) return ((1 << 12) - 1) / 7 + (beg >> 17);
    if (beg >> 20 == end >> 20) return ((1 << 9) - 1) / 7 + (beg >> 20);
    if (beg >> 23 == end >> 23) return ((1 << 6) - 1) / 7 + (beg >> 23);
    if (beg >> 26 == end >> 26) return ((1 << 3) - 1) / 7 + (beg >> 26);
    return 0;
}

// Adds each reference-consuming length to pos; a B moves the end back by the reference span of the
// B's length in query bases just before it. Example: pos 100 with 10M3B5M gives 110, then 107
// (three bases of the M), then 112.
uint32_t bam_calend(const bam1_core_t* core, const cigar_u32* cigar) {
    const int n = core->cigar_count;
    int64_t end = core->pos;
    for (int k = 0; k < n; ++k) {
        const uint32_t op = cigar_op(cigar[k]);
        const int64_t len = cigar_oplen(cigar[k]);
        if (op != CIGAR_B) {
            if (cigar_consumes_ref(op)) end += len;
            continue;
        }
        if (k == n - 1) break;  // a trailing B is ignored
        // Walk back until the B's query bases are covered; v is the reference
        // span that the covered part takes.
        int64_t u = 0, v = 0;
        bool stopped = false;
        for (int l = k - 1; l >= 0; --l) {
            const uint32_t op1 = cigar_op(cigar[l]);
            const int64_t len1 = cigar_oplen(cigar[l]);
            if (cigar_consumes_query(op1)) {
                // This operation covers the rest of the B; only its reference-consuming part
                // counts, and only for the len - u bases still needed.
                if (u + len1 >= len) {
                    if (cigar_consumes_ref(op1)) v += len - u;
                    stopped = true;
                    break;
                }
                u += len1;
            }
            // Reference-only operations (and fully walked query ones that also consume the
            // reference) add their whole length to the span.
            if (cigar_consumes_ref(op1)) v += len1;
        }
        // If the walk reaches the start without covering the B, the end falls back to pos.
        if (stopped)
            end -= v;
        else
            end = core->pos;
    }
    return static_cast<uint32_t>(end);
}

uint32_t bam_cigar2qlen(const cigar_u32* cigar, int n) {
    uint32_t len = 0;
    for (int k = 0; k < n; ++k)
        if (cigar_consumes_query(cigar_op(cigar[k]))) len += cigar_oplen(cigar[k]);
    return len;
}

uint32_t bam_cigar2rlen(const cigar_u32* cigar, int n) {
    uint32_t len = 0;
    for (int k = 0; k < n; ++k)
        if (cigar_consumes_ref(cigar_op(cigar[k]))) len += cigar_oplen(cigar[k]);
    return len;
}

uint32_t bam_cigar2qlen(const bam1_t* b) {
    return b->core.cigar_count ? bam_cigar2qlen(bam1_cigar(b), b->core.cigar_count) : 0;
}

uint32_t bam_cigar2rlen(const bam1_t* b) {
    return b->core.cigar_count ? bam_cigar2rlen(bam1_cigar(b), b->core.cigar_count) : 0;
}

// A cached nonzero end is used as is; without CIGAR the record is taken to cover the single base
// at pos.
uint32_t bam_endpos(const bam1_t* b) {
    if (b->end) return b->end;
    if (b->core.cigar_count) return bam_calend(&b->core, bam1_cigar(b));
    return static_cast<uint32_t>(b->core.pos + 1);
}

// Returns bit flags: 1 for an invalid operation code or a query length differing from seq_len, 2
// for a misplaced or zero-length operation or a CIGAR that aligns nothing or holds only clips, 4
// when N appears, 8 when nothing consumes the reference. An empty CIGAR therefore gets 2 and 8.
int bam_cigar_check(const bam1_t* b) {
    const int n = b->core.cigar_count;
    const cigar_u32* cigar = n ? bam1_cigar(b) : nullptr;
    int bits = 0;
    bool aligned = false, allClips = true, hasN = false, consumesRef = false, misplaced = false;
    for (int k = 0; k < n; ++k) {
        const uint32_t op = cigar_op(cigar[k]);
        const uint32_t len = cigar_oplen(cigar[k]);
        if (op > CIGAR_B) bits |= 1;
        if (len == 0) misplaced = true;
        if (op <= CIGAR_N || op == CIGAR_EQ || op == CIGAR_X) aligned = true;
        if (op != CIGAR_S && op != CIGAR_H) allClips = false;
        if (op == CIGAR_N) hasN = true;
        if (cigar_consumes_ref(op)) consumesRef = true;

        const bool first = k == 0, last = k == n - 1;
        const bool hasBefore = !first, hasAfter = !last;
        const uint32_t before = hasBefore ? cigar_op(cigar[k - 1]) : 0;
        const uint32_t after = hasAfter ? cigar_op(cigar[k + 1]) : 0;
        switch (op) {
            case CIGAR_H:
                // H is allowed only as the first or last operation.
                if (!first && !last) misplaced = true;
                break;
            case CIGAR_S:
                // S is allowed at either end or next to an H, as in 5H3S10M.
                if (!first && !last && !(hasBefore && before == CIGAR_H) &&
                    !(hasAfter && after == CIGAR_H))
                    misplaced = true;
                break;
            case CIGAR_P:
                // P may not end the CIGAR nor touch a clip, pad or invalid code.
                if (last || (hasBefore && is_clip_or_pad(before)) || (hasAfter && is_clip_or_pad(after)))
                    misplaced = true;
                break;
            case CIGAR_I:
                if (hasBefore && (before == CIGAR_I || before == CIGAR_D)) misplaced = true;
                break;
            case CIGAR_D:
                if (first || last) misplaced = true;
                if (hasBefore && (before == CIGAR_S || before == CIGAR_H || before == CIGAR_I ||
                                  before == CIGAR_D))
                    misplaced = true;
                if (hasAfter && (after == CIGAR_S || after == CIGAR_H)) misplaced = true;
                break;
            default:
                break;
        }
    }
    if (bam_cigar2qlen(b) != static_cast<uint32_t>(b->core.seq_len)) bits |= 1;
    if (misplaced || !aligned || allClips) bits |= 2;
    if (hasN) bits |= 4;
    if (!consumesRef) bits |= 8;
    return bits;
}

// The CIGAR is checked only for mapped reads; unmapped ones get sanity 0, so only their empty
// sequence or mate contig can flag them.
uint8_t bam_read_status(const bam1_t* b) {
    const bam1_core_t& c = b->core;
    uint8_t status = 0;
    const bool mapped = !(c.flag & BAM_FUNMAP);
    // Paired reads whose mapped mate is on another contig are marked as having a bad mate.
    if ((c.flag & BAM_FPAIRED) && !(c.flag & BAM_FMUNMAP) && c.mtid != c.tid)
        status |= BAM_STATUS_BADMATE;
    const int sanity = mapped ? bam_cigar_check(b) : 0;
    if ((mapped && c.pos < 0) || c.seq_len == 0 || (mapped && c.cigar_count && (sanity & 1)))
        status |= BAM_STATUS_MALFORMED;
    // mapq 255 is treated as no mapping quality, 0 as zero quality; each sets its own bit.
    if (c.mapq == 255) status |= BAM_STATUS_NOMAPQUAL;
    if (c.mapq == 0) status |= BAM_STATUS_ZEROMAPQUAL;
    if (sanity & 2) status |= BAM_STATUS_BADCIGAR;
    if (sanity & 4) status |= BAM_STATUS_NCIGAR;
    if (sanity & 8) status |= BAM_STATUS_ZEROREFLEN;
    return status;
}

// Orders by tid (compared unsigned, so -1 sorts last) unless skipTid, then pos, forward before
// reverse strand, name, flag bits outside the low 16 bits of mask, mapq and mtid; bit 0x10000000
// of mask skips mpos and isize, bit 0x20000000 skips bin.
int bam_core_compare(const bam1_t* a, const bam1_t* b, bool skipTid, int mask) {
    const bam1_core_t& x = a->core;
    const bam1_core_t& y = b->core;
    if (!skipTid && x.tid != y.tid)
        return static_cast<uint32_t>(x.tid) < static_cast<uint32_t>(y.tid) ? -1 : 1;
    if (x.pos != y.pos) return clamp_int(int64_t(x.pos) - y.pos);
    const bool rx = x.flag & BAM_FREVERSE, ry = y.flag & BAM_FREVERSE;
    if (rx != ry) return rx ? 1 : -1;
    if (int r = std::strcmp(bam1_qname(a), bam1_qname(b))) return r;
    const int flagMask = ~mask & 0xffff;
    // Both masked flags fit 16 bits, so their difference cannot overflow int.
    if ((x.flag & flagMask) != (y.flag & flagMask)) return (x.flag & flagMask) - (y.flag & flagMask);
    if (x.mapq != y.mapq) return x.mapq - y.mapq;
    if (x.mtid != y.mtid)
        return static_cast<uint32_t>(x.mtid) < static_cast<uint32_t>(y.mtid) ? -1 : 1;
    if (!(mask & 0x10000000)) {
        if (x.mpos != y.mpos) return clamp_int(int64_t(x.mpos) - y.mpos);
        if (x.isize != y.isize) return clamp_int(int64_t(x.isize) - y.isize);
    }
    if (!(mask & 0x20000000) && x.bin != y.bin) return x.bin - y.bin;
    return 0;
}

// Nothing happens when the capacity already suffices; on realloc failure the old buffer stays in
// place and -1 is returned.
int bam_grow(bam1_t* b, size_t n) {
    if (n <= static_cast<size_t>(b->m_data)) return 0;
    if (n > static_cast<size_t>(INT32_MAX)) return -1;
    size_t capacity = round_up_pow2(n);
    // A rounded size past INT32_MAX falls back to exactly n; n = 0x50000000 would round to
    // 0x80000000, so n is kept.
    if (capacity > static_cast<size_t>(INT32_MAX)) capacity = n;
    void* p = std::realloc(b->data, capacity);
    if (!p) return -1;
    b->data = static_cast<uint8_t*>(p);
    b->m_data = static_cast<int32_t>(capacity);
    return 0;
}

// calloc leaves data null and m_data 0, so the first bam_grow allocates.
bam1_t* bam_init1() { return static_cast<bam1_t*>(std::calloc(1, sizeof(bam1_t))); }

void bam_destroy1(bam1_t* b) {
    if (!b) return;
    std::free(b->data);
    std::free(b);
}

// The copy's capacity is exactly data_len; with empty data the buffer stays null and the end cache
// starts at 0.
bam1_t* bam_dup1(const bam1_t* b) {
    bam1_t* d = bam_init1();
    if (!d) return nullptr;
    d->core = b->core;
    d->aux_len = b->aux_len;
    d->data_len = b->data_len;
    d->m_data = b->data_len;
    d->end = 0;
    if (b->data_len) {
        d->data = static_cast<uint8_t*>(std::malloc(b->data_len));
        if (!d->data) {
            std::free(d);
            return nullptr;
        }
        std::memcpy(d->data, b->data, b->data_len);
    }
    return d;
}

// dst grows before anything is written, so a failed grow leaves dst unchanged and returns null.
bam1_t* bam_copy1(bam1_t* dst, const bam1_t* src) {
    if (dst == src) return dst;
    if (bam_grow(dst, src->data_len) < 0) return nullptr;
    if (src->data_len) std::memcpy(dst->data, src->data, src->data_len);
    dst->core = src->core;
    dst->aux_len = src->aux_len;
    dst->data_len = src->data_len;
    dst->end = src->end;
    return dst;
}

int bam_set1(bam1_t* b, const char* name, size_t nameLen, uint16_t flag, int32_t tid,
             int32_t pos, int32_t end, uint8_t mapq, size_t cigarCount, const cigar_u32* cigar,
             int32_t mtid, int32_t mpos, int32_t isize, size_t seqLen, const char* seq,
             const char* qual, size_t auxLen, const uint8_t* aux) {
    // qname_len and cigar_count are 8 and 16 bits wide.
    if (nameLen > 254 || cigarCount > 0xffff || seqLen > INT32_MAX) return -1;
    // Example: name "r1", 3 operations, 5 bases: 3 + 12 + 3 + 5 bytes plus auxLen.
    const size_t dataLen = nameLen + 1 + 4 * cigarCount + (seqLen + 1) / 2 + seqLen + auxLen;
    if (dataLen > static_cast<size_t>(INT32_MAX) || bam_grow(b, dataLen) < 0) return -1;
    bam1_core_t& c = b->core;
    c.tid = tid;
    c.pos = pos;
    c.bin = static_cast<uint16_t>(bam_reg2bin(pos, end));
    c.flag = flag;
    c.mapq = mapq;
    // qname_len counts the terminating NUL, which is why nameLen may be at most 254.
    c.qname_len = static_cast<uint8_t>(nameLen + 1);
    c.seq_len = static_cast<int32_t>(seqLen);
    c.cigar_count = static_cast<uint16_t>(cigarCount);
    c.mtid = mtid;
    c.mpos = mpos;
    c.isize = isize;
    b->aux_len = static_cast<int32_t>(auxLen);
    b->data_len = static_cast<int32_t>(dataLen);
    b->end = 0;
    uint8_t* p = b->data;
    std::memcpy(p, name, nameLen);
    p[nameLen] = 0;
    p += nameLen + 1;
    if (cigarCount) std::memcpy(p, cigar, 4 * cigarCount);
    p += 4 * cigarCount;
    bam_seq_encode(static_cast<int>(seqLen), p, seq, false);
    p += (seqLen + 1) / 2;
    // A null qual is stored as 0xff in every byte, marking the qualities missing.
    if (qual)
        std::memcpy(p, qual, seqLen);
    else
        std::memset(p, 0xff, seqLen);
    p += seqLen;
    if (auxLen) std::memcpy(p, aux, auxLen);
    return 0;
}

// Returns 0 for unmapped records and records without B; a leading B, or a B longer than the bases
// already written, marks the record unmapped and returns -1.
int bam_remove_back_ops(bam1_t* b) {
    bam1_core_t& c = b->core;
    if (c.flag & BAM_FUNMAP) return 0;
    const int n = c.cigar_count;
    {
        const cigar_u32* cigar = bam1_cigar(b);
        bool hasBack = false;
        for (int k = 0; k < n; ++k) hasBack |= cigar_op(cigar[k]) == CIGAR_B;
        if (!hasBack) return 0;
        if (cigar_op(cigar[0]) == CIGAR_B) {
            c.flag |= BAM_FUNMAP;
            return -1;
        }
    }
    // The grown buffer is at least data_len + 4 * n bytes, so the scratch CIGAR at its tail cannot
    // overlap data in use.
    if (static_cast<int64_t>(b->m_data) < int64_t(b->data_len) + 4 * (int64_t(n) + 1) &&
        bam_grow(b, round_up_pow2(size_t(b->data_len) + 4 * size_t(n))) < 0)
        return -1;
    // The new CIGAR is built in the tail of the buffer, past the data in use.
    cigar_u32* out = reinterpret_cast<cigar_u32*>(b->data + b->m_data - 4 * n);
    const cigar_u32* cigar = bam1_cigar(b);
    uint8_t* seq = bam1_seq(b);
    uint8_t* qual = bam1_qual(b);
    const bool noQual = c.seq_len > 0 && qual[0] == 0xff;
    // i reads the original query, j is where the rebuilt query is written, and bases at positions
    // below endJ were already written and must be merged rather than overwritten.
    int64_t i = 0, j = 0, endJ = -1;
    int l = 0;
    for (int k = 0; k < n; ++k) {
        const uint32_t op = cigar_op(cigar[k]);
        const int64_t len = cigar_oplen(cigar[k]);
        if (op == CIGAR_B) {
            if (k == n - 1) break;
            if (len > j) {
                c.flag |= BAM_FUNMAP;
                return -1;
            }
            int64_t passed = 0;
            int stop = -1;
            // Trims the output CIGAR back by len query bases, shortening the operation where the
            // rewind ends and dropping everything after it; reference-only operations are skipped
            // in the count but dropped too.
            for (int m = l - 1; m >= 0; --m) {
                const uint32_t op1 = cigar_op(out[m]);
                if (!cigar_consumes_query(op1)) continue;
                const int64_t len1 = cigar_oplen(out[m]);
                if (passed + len1 >= len) {
                    out[m] = cigar_word(op1, static_cast<uint32_t>(len1 - (len - passed)));
                    stop = m;
                    break;
                }
                passed += len1;
            }
            if (stop < 0)
                l = 0;
            else
                l = cigar_oplen(out[stop]) ? stop + 1 : stop;
            // [j - len, endJ) is the span that later bases overlap.
            endJ = j;
            j -= len;
            continue;
        }
        out[l++] = cigar[k];
        if (!cigar_consumes_query(op)) continue;
        // Before any B, i equals j and bases are already in place.
        if (i != j) {
            for (int64_t u = 0; u < len; ++u) {
                const int sb = bam1_seqi(seq, static_cast<int>(i + u));
                const uint8_t sq = qual[i + u];
                if (j + u < endJ) {
                    const int pb = bam1_seqi(seq, static_cast<int>(j + u));
                    const uint8_t pq = qual[j + u];
                    // Equal bases keep the higher quality; differing bases keep the one with
                    // higher quality and store the difference. Example: new 30 against old 20
                    // gives the new base with quality 10; on a tie the old base stays with 0.
                    if (sb == pb) {
                        qual[j + u] = sq > pq ? sq : pq;
                    } else if (sq > pq) {
                        set_base(seq, static_cast<int>(j + u), sb);
                        qual[j + u] = static_cast<uint8_t>(sq - pq);
                    } else {
                        qual[j + u] = static_cast<uint8_t>(pq - sq);
                    }
                } else {
                    set_base(seq, static_cast<int>(j + u), sb);
                    qual[j + u] = sq;
                }
            }
        }
        i += len;
        j += len;
    }
    // Restores the 0xff first-quality marker of a record without qualities, which the merging may
    // overwrite.
    if (noQual) qual[0] = 0xff;
    // Merge neighbours of the same code, then drop empty operations.
    for (int m = 1; m < l; ++m) {
        if (cigar_op(out[m]) == cigar_op(out[m - 1])) {
            // The earlier neighbour is zeroed rather than removed; the compaction loop below drops
            // it.
            out[m] = cigar_word(cigar_op(out[m]), cigar_oplen(out[m]) + cigar_oplen(out[m - 1]));
            out[m - 1] = cigar_word(cigar_op(out[m - 1]), 0);
        }
    }
    int kept = 0;
    for (int m = 0; m < l; ++m)
        if (cigar_oplen(out[m])) out[kept++] = out[m];

    // Lay the record out again: every piece moves down (kept <= n, j <= seq_len).
    const int newSeqBytes = static_cast<int>((j + 1) / 2);
    uint8_t* dst = b->data + c.qname_len;
    std::memmove(dst, out, 4 * size_t(kept));
    dst += 4 * size_t(kept);
    const uint8_t* oldAux = bam1_aux(b);
    // With an odd length the unused low nibble of the last sequence byte is cleared.
    if (j & 1) seq[j >> 1] &= 0xf0;
    std::memmove(dst, seq, newSeqBytes);
    dst += newSeqBytes;
    std::memmove(dst, qual, size_t(j));
    dst += j;
    std::memmove(dst, oldAux, b->aux_len);
    dst += b->aux_len;
    c.cigar_count = static_cast<uint16_t>(kept);
    c.seq_len = static_cast<int32_t>(j);
    b->data_len = static_cast<int32_t>(dst - b->data);
    return 0;
}

// Each record's unmapped and reverse bits are copied into the other's mate-unmapped and
// mate-reverse bits, set or cleared.
void bam_sync_mate_flags(uint16_t* a, uint16_t* b) {
    auto copyBit = [](uint16_t* to, uint16_t toBit, uint16_t from, uint16_t fromBit) {
        if (from & fromBit)
            *to |= toBit;
        else
            *to &= static_cast<uint16_t>(~toBit);
    };
    copyBit(b, BAM_FMUNMAP, *a, BAM_FUNMAP);
    copyBit(a, BAM_FMUNMAP, *b, BAM_FUNMAP);
    copyBit(b, BAM_FMREVERSE, *a, BAM_FREVERSE);
    copyBit(a, BAM_FMREVERSE, *b, BAM_FREVERSE);
}

// Uses each read's 5' end (end - 1 on the reverse strand, pos otherwise) and counts both ends.
// Example: forward at 100, reverse mate ending at 300 gives 299 - 100 + 1 = 200; seen from the
// mate, -200; unmapped or split contigs give 0.
int32_t calc_isize(int32_t tid1, uint16_t flag1, int32_t pos1, int32_t end1, int32_t tid2,
                   uint16_t flag2, int32_t pos2, int32_t end2) {
    if ((flag1 & BAM_FUNMAP) || (flag2 & BAM_FUNMAP) || tid1 != tid2) return 0;
    const int64_t p1 = (flag1 & BAM_FREVERSE) ? int64_t(end1) - 1 : pos1;
    const int64_t p2 = (flag2 & BAM_FREVERSE) ? int64_t(end2) - 1 : pos2;
    if (p2 > p1) return static_cast<int32_t>(p2 - p1 + 1);
    if (p2 < p1) return static_cast<int32_t>(p2 - p1 - 1);
    return 0;
}

int32_t bam_calc_isize(const bam1_t* b1, const bam1_t* b2) {
    // The end is always recomputed from the CIGAR here, not read from the cache.
    auto endOf = [](const bam1_t* b) -> int32_t {
        return b->core.cigar_count ? static_cast<int32_t>(bam_calend(&b->core, bam1_cigar(b)))
                                   : b->core.pos + 1;
    };
    return calc_isize(b1->core.tid, b1->core.flag, b1->core.pos, endOf(b1), b2->core.tid,
                      b2->core.flag, b2->core.pos, endOf(b2));
}

bam_header_t* bam_header_init() {
    return static_cast<bam_header_t*>(std::calloc(1, sizeof(bam_header_t)));
}

// Null names become empty strings and missing lengths become 0; the text is always NUL-terminated,
// even when the source text is null.
bam_header_t* bam_header_dup(const bam_header_t* h) {
    if (!h) return nullptr;
    bam_header_t* d = bam_header_init();
    if (!d) return nullptr;
    if (h->target_names && h->target_count > 0) {
        d->target_count = h->target_count;
        d->target_names = static_cast<char**>(std::calloc(h->target_count, sizeof(char*)));
        d->target_lens = static_cast<uint32_t*>(std::malloc(h->target_count * sizeof(uint32_t)));
        for (int32_t i = 0; i < h->target_count; ++i)
            d->target_names[i] = strdup(h->target_names[i] ? h->target_names[i] : "");
        if (h->target_lens)
            std::memcpy(d->target_lens, h->target_lens, h->target_count * sizeof(uint32_t));
        else
            std::memset(d->target_lens, 0, h->target_count * sizeof(uint32_t));
    }
    d->text_len = h->text_len;
    d->text = static_cast<char*>(std::malloc(size_t(h->text_len) + 1));
    if (h->text && h->text_len) std::memcpy(d->text, h->text, h->text_len);
    d->text[h->text_len] = 0;
    return d;
}

// Pointers are nulled after freeing so repeating the call frees nothing twice.
void bam_header_destroy(bam_header_t* h) {
    if (!h) return;
    if (h->target_names) {
        for (int32_t i = 0; i < h->target_count; ++i) std::free(h->target_names[i]);
        std::free(h->target_names);
        std::free(h->target_lens);
        h->target_names = nullptr;
        h->target_lens = nullptr;
    }
    std::free(h->text);
    h->text = nullptr;
}

// Two headers without names are equal and one with names sorts after one without; then target
// counts, then each contig's length before its name.
int bam_header_cmp(const bam_header_t* a, const bam_header_t* b) {
    if (!a->target_names && !b->target_names) return 0;
    if (!a->target_names) return -1;
    if (!b->target_names) return 1;
    if (a->target_count != b->target_count) return a->target_count - b->target_count;
    for (int32_t i = 0; i < a->target_count; ++i) {
        if (a->target_lens[i] != b->target_lens[i])
            return a->target_lens[i] < b->target_lens[i] ? -1 : 1;
        if (int r = std::strcmp(a->target_names[i], b->target_names[i])) return r;
    }
    return 0;
}

}  // namespace talvoren
