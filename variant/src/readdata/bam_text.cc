/*
 * Builds diagnostic text from records, orders whole records level by level, and converts record
 * byte order. bam_compare starts with the core comparison, then compares CIGAR, bases and
 * qualities through compare_sequences, then compares aux fields in one of three ways chosen by
 * level. bam_format_sam writes into the caller's fixed buffer through TextOut, which cuts text at
 * the buffer's end and keeps it NUL-terminated. bam_swap_record swaps the core fields and calls
 * bam_swap_data in an order that keeps the core in host order whenever the data offsets are
 * computed from it.
 */
#include "readdata/bam_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/bam_aux.h"

namespace talvoren {

namespace {

// Indexed by flag bit like kFlagLetters, 23 entries for bits 0 to 22; the null entries for bits 12
// to 15 are skipped by printReadFlagBits.
const char* const kFlagDescriptions[23] = {
    "paired",      "Proper pair", "unmap",     "mate Unmap",  "reverse", "mate Reverse",
    "read1",       "read2",       "secondary", "QC failure",  "dup",     "Supplementary",
    nullptr,       nullptr,       nullptr,     nullptr,       "badmate", "Malformed-Ncigar",
    "nomapqual",   "zeromapqual", "badCigar",  "Ncigar",      "zeroreflen"};

// Appends formatted text to a fixed buffer, cutting at its end.
class TextOut {
public:
    // With a zero size the buffer is never touched: every later call returns at once, since len_ +
    // 1 >= size_.
    TextOut(char* buf, size_t size) : buf_(buf), size_(size) {
        if (size_) buf_[0] = 0;
    }
    // Returns once only the NUL slot is left. vsnprintf returns the untruncated length, so len_ is
    // capped at size_ - 1; e.g. size 10, len_ 6 and 8 characters of text: 3 characters and a NUL
    // are written, r is 8, and len_ becomes 6 + min(8, 3) = 9.
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len_ + 1 >= size_) return;
        va_list ap;
        va_start(ap, fmt);
        const int r = std::vsnprintf(buf_ + len_, size_ - len_, fmt, ap);
        va_end(ap);
        if (r > 0) len_ += std::min(static_cast<size_t>(r), size_ - len_ - 1);
    }
    void put(char c) {
        if (len_ + 1 >= size_) return;
        buf_[len_++] = c;
        buf_[len_] = 0;
    }
    void aux(const uint8_t* field) {
        if (len_ + 1 >= size_) return;
        // The room passed includes the NUL slot; len_ advances by whatever bam_aux_format returns.
        len_ += bam_aux_format(buf_ + len_, size_ - len_, field);
    }
    int length() const { return static_cast<int>(len_); }

private:
    char* buf_;
    size_t size_;
    size_t len_ = 0;
};

// Runs of M, = and X become one M; other operations stay.
void normalise_cigar(const bam1_t* b, std::vector<uint32_t>& out) {
    // inRun records whether the previous operation was M, = or X, so 3M2=1X4I2M becomes 6M4I2M;
    // other operations are copied with their length and are never merged with each other.
    out.clear();
    const cigar_u32* cigar = bam1_cigar(b);
    bool inRun = false;
    for (int k = 0; k < b->core.cigar_count; ++k) {
        const uint32_t op = cigar_op(cigar[k]);
        const bool match = op == CIGAR_M || op == CIGAR_EQ || op == CIGAR_X;
        if (match && inRun)
            out.back() = cigar_word(CIGAR_M, cigar_oplen(out.back()) + cigar_oplen(cigar[k]));
        else
            out.push_back(cigar_word(match ? CIGAR_M : op, cigar_oplen(cigar[k])));
        inRun = match;
    }
}

// Clamps a 64-bit difference to ±0x7fffffff so the three-way result survives the cast to int; e.g.
// sizes 5 and 3 give 2.
int diff_int(int64_t a, int64_t b) {
    const int64_t d = a - b;
    return d > 0 ? (d > 0x7fffffff ? 0x7fffffff : int(d)) : (d < -0x7fffffff ? -0x7fffffff : int(d));
}

// Acts only on a BI or BD field that bam_aux_get found: seq_len + 2 bytes from that pointer must
// lie inside the used data, else it throws, naming the first or second file by `first`.
void check_bi_bd(const bam1_t* b, const uint8_t* typePtr, const std::string& tag, bool first) {
    if (!typePtr || (tag != "BI" && tag != "BD")) return;
    if (typePtr + 1 + b->core.seq_len + 1 > b->data + b->data_len) {
        if (first)
            throw RuntimeError(TV_FORMAT_ERR(
                "Corrupted aux data for tag %s in the first bam file, read name %s\n", tag.c_str(),
                bam1_qname(b)));
        throw RuntimeError(TV_FORMAT_ERR(
            "Corrupted aux data for tag %s in the second bam file, read name %s\n", tag.c_str(),
            bam1_qname(b)));
    }
}

// Bit 0x80000000 drops qualities. With 0x40000000 the normalised CIGARs are compared by word count
// and then bytewise, then the total of packed-base and quality bytes, then the bases and the
// qualities. Otherwise the back-to-back span from the CIGAR words through the qualities is
// compared in one memcmp once its lengths match.
int compare_sequences(const bam1_t* a, const bam1_t* b, int mask) {
    const bool withQual = !(mask & int(0x80000000u));
    const int64_t seqA = (a->core.seq_len + 1) / 2, seqB = (b->core.seq_len + 1) / 2;
    if (mask & 0x40000000) {
        std::vector<uint32_t> ca, cb;
        normalise_cigar(a, ca);
        normalise_cigar(b, cb);
        if (ca.size() != cb.size()) return diff_int(ca.size(), cb.size());
        if (!ca.empty())
            if (int r = std::memcmp(ca.data(), cb.data(), 4 * ca.size())) return r;
        const int64_t sa = seqA + a->core.seq_len, sb = seqB + b->core.seq_len;
        if (sa != sb) return diff_int(sa, sb);
        if (int r = std::memcmp(bam1_seq(a), bam1_seq(b), seqA)) return r;
        if (withQual)
            if (int r = std::memcmp(bam1_qual(a), bam1_qual(b), a->core.seq_len)) return r;
        return 0;
    }
    // E.g. 2 CIGAR words and seq_len 5 give 8 + 3 + 5 = 16 bytes, or 11 without qualities.
    const int64_t sa = 4 * int64_t(a->core.cigar_count) + seqA + a->core.seq_len;
    const int64_t sb = 4 * int64_t(b->core.cigar_count) + seqB + b->core.seq_len;
    if (sa != sb) return diff_int(sa, sb);
    const size_t n = static_cast<size_t>(withQual ? sa : sa - a->core.seq_len);
    return n ? std::memcmp(bam1_cigar(a), bam1_cigar(b), n) : 0;
}

// Raw aux blocks, length first, so the order of the fields counts.
int compare_aux_bytes(const bam1_t* a, const bam1_t* b) {
    if (a->aux_len != b->aux_len) return a->aux_len - b->aux_len;
    return a->aux_len ? std::memcmp(bam1_aux(a), bam1_aux(b), a->aux_len) : 0;
}

// Order-independent aux comparison. Each excluded tag removes at most one field, the first with
// that tag, from each list. After a stable sort on the two tag bytes, fields are compared tag by
// tag and then by value from their type byte on.
int compare_aux_sorted(const bam1_t* a, const bam1_t* b, const std::vector<std::string>& excluded) {
    std::vector<uint8_t*> la, lb;
    bam_aux_list(a, la);
    bam_aux_list(b, lb);
    auto drop = [&](std::vector<uint8_t*>& list) {
        for (const std::string& tag : excluded) {
            if (tag.size() < 2) continue;
            auto it = std::find_if(list.begin(), list.end(), [&](const uint8_t* f) {
                return f[0] == uint8_t(tag[0]) && f[1] == uint8_t(tag[1]);
            });
            if (it != list.end()) list.erase(it);
        }
    };
    drop(la);
    drop(lb);
    if (la.size() != lb.size()) return diff_int(la.size(), lb.size());
    auto byTag = [](const uint8_t* x, const uint8_t* y) {
        return x[0] != y[0] ? x[0] < y[0] : x[1] < y[1];
    };
    std::stable_sort(la.begin(), la.end(), byTag);
    std::stable_sort(lb.begin(), lb.end(), byTag);
    for (size_t i = 0; i < la.size(); ++i) {
        if (la[i][0] != lb[i][0]) return la[i][0] - lb[i][0];
        if (la[i][1] != lb[i][1]) return la[i][1] - lb[i][1];
        if (int r = bam_aux_value_cmp(la[i] + 2, lb[i] + 2)) return r;
    }
    return 0;
}

// Reverses n bytes in place, swapping the byte order of an n-byte value.
void swap_bytes(uint8_t* p, int n) { std::reverse(p, p + n); }

template <class T>
void swap_value(T& v) {
    swap_bytes(reinterpret_cast<uint8_t*>(&v), sizeof v);
}

}  // namespace

void bam_flag2letters(uint32_t flag, char* out) {
    // Twelve letters for a plain flag, 23 once any bit above 15 is set; e.g. 0x10 gives
    // "-------r----".
    const int top = flag < 0x10000 ? 11 : 22;
    int k = 0;
    for (int bit = top; bit >= 0; --bit) out[k++] = (flag >> bit & 1) ? kFlagLetters[bit] : '-';
    out[k] = 0;
}

void printReadFlagBits(bool extended) {
    std::fprintf(stderr, "-------------------------\n");
    std::fprintf(stderr, "abbr\tflag\tdescr\n");
    const int top = extended ? 22 : 11;
    for (int bit = 0; bit <= top; ++bit) {
        // Bits without a description are left out of the table.
        if (!kFlagDescriptions[bit]) continue;
        std::fprintf(stderr, "%c\t0x%x\t%s\n", kFlagLetters[bit], 1u << bit, kFlagDescriptions[bit]);
    }
}

int bam_compare(const bam1_t* a, const bam1_t* b, int level, const std::vector<std::string>* tags,
                int* coreResult, bool skipTid, int mask) {
    // coreResult is written before any later level can return.
    int r = bam_core_compare(a, b, skipTid, mask);
    if (coreResult) *coreResult = r;
    if (r != 0 || level <= 0) return r;
    if ((r = compare_sequences(a, b, mask)) != 0 || level < 2) return r;
    // Levels 2 and 3 compare only the listed tags, in list order; without a tag list they, like
    // levels above 4, fall through to comparing the raw aux blocks.
    if ((level == 2 || level == 3) && tags) {
        for (const std::string& tag : *tags) {
            // Tags shorter than two characters are skipped.
            if (tag.size() < 2) continue;
            const uint8_t* va = bam_aux_get(a, tag.c_str());
            const uint8_t* vb = bam_aux_get(b, tag.c_str());
            check_bi_bd(a, va, tag, true);
            check_bi_bd(b, vb, tag, false);
            if ((r = bam_aux_value_cmp(va, vb)) != 0) return r;
        }
        return 0;
    }
    if (level == 4) {
        static const std::vector<std::string> kNone;
        return compare_aux_sorted(a, b, tags ? *tags : kNone);
    }
    return compare_aux_bytes(a, b);
}

const char* bam_target_name(const char* const* names, int count, int tid) {
    // A null name list also gives "INVALID_TID" for any non-negative index.
    if (tid < 0) return "*";
    if (tid >= count || !names) return "INVALID_TID";
    return names[tid];
}

int bam_format_sam(const bam1_t* b, char* buf, size_t size, int mode, const char* const* names,
                   int count) {
    const bam1_core_t& c = b->core;
    TextOut out(buf, size);
    const uint32_t end = bam_endpos(b);
    if (mode <= 0) {
        out.printf("%s %u %u %d %s %d %s %d %d", bam_target_name(names, count, c.tid),
                   static_cast<unsigned>(c.pos + 1), end + 1, c.flag, bam1_qname(b), c.mapq,
                   bam_target_name(names, count, c.mtid), c.mpos + 1, c.isize);
        return out.length();
    }
    // Records of 2049 bases or more print "..." in place of the CIGAR, the bases and the
    // qualities.
    const bool longRead = c.seq_len >= 2049;
    out.printf("%s\t%d\t%s\t%d\t%d\t", bam1_qname(b), c.flag, bam_target_name(names, count, c.tid),
               c.pos + 1, c.mapq);
    if (longRead) {
        out.printf("...");
    } else if (c.cigar_count == 0) {
        out.put('*');
    } else {
        const cigar_u32* cigar = bam1_cigar(b);
        for (int k = 0; k < c.cigar_count; ++k) {
            const uint32_t op = cigar_op(cigar[k]);
            // Codes above CIGAR_B print as '?', keeping the kCigarLetters index in range.
            out.printf("%d%c", static_cast<int>(cigar_oplen(cigar[k])), op <= CIGAR_B ? kCigarLetters[op] : '?');
        }
    }
    out.put('\t');
    // Equal indexes print '=', including both being -1.
    if (c.mtid == c.tid)
        out.put('=');
    else
        out.printf("%s", bam_target_name(names, count, c.mtid));
    out.printf("\t%d\t%d\t", c.mpos + 1, c.isize);
    if (longRead) {
        out.printf("...\t...");
    } else {
        const uint8_t* seq = bam1_seq(b);
        for (int i = 0; i < c.seq_len; ++i) out.put(kBaseLetters[bam1_seqi(seq, i)]);
        out.put('\t');
        const uint8_t* qual = bam1_qual(b);
        // Qualities print with an offset of 33, as in SAM text.
        for (int i = 0; i < c.seq_len; ++i) out.put(static_cast<char>(qual[i] + 33));
    }
    if (mode >= 2) {
        std::vector<uint8_t*> fields;
        bam_aux_list(b, fields);
        for (const uint8_t* f : fields) {
            out.put('\t');
            out.aux(f);
        }
        // A stored bin that differs from the one computed from pos and the end is marked "(!)".
        if (c.bin != bam_reg2bin(c.pos, static_cast<int>(end))) out.printf("\tbin=%u(!)", c.bin);
    }
    return out.length();
}

int bam_format_sam_header(char* buf, bool full) {
    const char* text =
        full ? "#qname flag tid pos qual cigar mtid mpos isize bases quals"
             : "#tid pos end flag qname qual mtid mpos isize";
    // buf must hold the longer of the two lines plus its NUL.
    std::strcpy(buf, text);
    return static_cast<int>(std::strlen(text));
}

void bam_swap_data(bam1_t* b, bool toHost) {
    // CIGAR words first; then aux fields are walked from bam1_aux while a tag and type byte
    // remain. The walk stops silently at a field that would run past data_len. Field sizes come
    // from bam_aux_value_size, except B arrays, whose size is computed here because their count
    // must be read in host order.
    cigar_u32* cigar = bam1_cigar(b);
    for (int k = 0; k < b->core.cigar_count; ++k) swap_bytes(reinterpret_cast<uint8_t*>(cigar + k), 4);
    uint8_t* p = bam1_aux(b);
    uint8_t* const end = b->data + b->data_len;
    while (end - p >= 3) {
        uint8_t* value = p + 3;
        const size_t room = static_cast<size_t>(end - value);
        size_t size;
        if (p[2] == 'B') {
            if (room < 5) return;
            // The count is read in host order: after swapping on the way in,
            // before swapping on the way out.
            if (toHost) swap_bytes(value + 1, 4);
            int32_t count;
            std::memcpy(&count, value + 1, 4);
            if (!toHost) swap_bytes(value + 1, 4);
            const uint8_t sub = value[0];
            // An unknown subtype gives width 0, so only the 5-byte array header is passed over.
            const size_t width = (sub == 'c' || sub == 'C' || sub == 'A') ? 1
                                 : (sub == 's' || sub == 'S')            ? 2
                                 : (sub == 'i' || sub == 'I' || sub == 'f') ? 4
                                                                             : 0;
            // E.g. subtype 's' with count 3: 5 + 6 = 11 bytes and three 2-byte swaps.
            size = 5 + static_cast<size_t>(count < 0 ? 0 : count) * width;
            if (size > room) return;
            if (width > 1)
                for (uint8_t* e = value + 5; e < value + size; e += width) swap_bytes(e, static_cast<int>(width));
        } else {
            // A, c, C, Z and H values need no swap.
            size = bam_aux_value_size(p + 2, end);
            if (size > room) return;
            const uint8_t t = p[2];
            if (t == 's' || t == 'S') swap_bytes(value, 2);
            if (t == 'i' || t == 'I' || t == 'f') swap_bytes(value, 4);
            if (t == 'd') swap_bytes(value, 8);
        }
        p = value + size;
    }
}

void bam_swap_record(bam1_t* b, bool toHost) {
    if (!bam_is_big_endian()) return;
    bam1_core_t& c = b->core;
    // CIGAR and aux are found through the core, which must be in host order then.
    if (!toHost) bam_swap_data(b, toHost);
    // mapq and qname_len are single bytes and are not swapped.
    swap_value(c.tid);
    swap_value(c.pos);
    swap_value(c.bin);
    swap_value(c.flag);
    swap_value(c.cigar_count);
    swap_value(c.seq_len);
    swap_value(c.mtid);
    swap_value(c.mpos);
    swap_value(c.isize);
    if (toHost) bam_swap_data(b, toHost);
}

}  // namespace talvoren
