#pragma once
// The raw alignment record and the header of one alignment file.
//
// A C-style layer: plain structures and free functions, failures as return
// codes, nothing throws or prints. Positions are 0-based; reference ends are
// exclusive. Auxiliary tags, base codes and record text are in bam_aux.h and
// bam_text.h.

#include <cstddef>
#include <cstdint>

namespace talvoren {

// The fixed part of a record. In memory bin, mapq and qname_len follow one
// another and flag precedes cigar_count; the file packs them differently
// (bamimpl.cc converts).
struct bam1_core_t {
    int32_t tid;          // contig index in the header; -1 for none
    int32_t pos;          // 0-based leftmost position; -1 for none
    uint16_t bin;         // BAI bin of [pos, end)
    uint8_t mapq;         // 255: unavailable
    uint8_t qname_len;    // name length including its NUL
    uint16_t flag;        // SAM flag bits
    uint16_t cigar_count;
    int32_t seq_len;      // number of bases and of qualities
    int32_t mtid;         // mate's contig; -1 for none
    int32_t mpos;         // mate's 0-based position; -1 for none
    int32_t isize;        // template length
};

// The record. `data` holds, back to back: the name with its NUL, the CIGAR
// words, the packed bases ((seq_len + 1) / 2 bytes, first base in the high
// nibble), seq_len qualities (first byte 0xFF: none) and the aux block.
struct bam1_t {
    bam1_core_t core;
    int32_t aux_len;   // bytes of the aux block at the end of data
    int32_t data_len;  // bytes of data in use
    int32_t m_data;    // bytes allocated for data
    uint32_t end;      // cached exclusive reference end; 0: not computed
    uint8_t* data;     // owned, malloc family
};

// The header of one alignment file; owns the names, both arrays and the text.
struct bam_header_t {
    int32_t target_count;
    char** target_names;   // target_count malloc'd names
    uint32_t* target_lens;  // target_count lengths
    uint32_t text_len;
    char* text;  // SAM header text, NUL-terminated, malloc'd
};

// SAM flag bits.
enum : uint16_t {
    BAM_FPAIRED = 0x1,
    BAM_FPROPER_PAIR = 0x2,
    BAM_FUNMAP = 0x4,
    BAM_FMUNMAP = 0x8,
    BAM_FREVERSE = 0x10,
    BAM_FMREVERSE = 0x20,
    BAM_FREAD1 = 0x40,
    BAM_FREAD2 = 0x80,
    BAM_FSECONDARY = 0x100,
    BAM_FQCFAIL = 0x200,
    BAM_FDUP = 0x400,
    BAM_FSUPPLEMENTARY = 0x800,
};

// Status byte bits (bits 16 to 22 of the extended flag).
enum : uint8_t {
    BAM_STATUS_BADMATE = 0x01,
    BAM_STATUS_MALFORMED = 0x02,
    BAM_STATUS_NOMAPQUAL = 0x04,
    BAM_STATUS_ZEROMAPQUAL = 0x08,
    BAM_STATUS_BADCIGAR = 0x10,
    BAM_STATUS_NCIGAR = 0x20,
    BAM_STATUS_ZEROREFLEN = 0x40,
};

// CIGAR operation codes (low 4 bits of a CIGAR word; the length is above).
enum : uint32_t {
    CIGAR_M = 0,
    CIGAR_I = 1,
    CIGAR_D = 2,
    CIGAR_N = 3,
    CIGAR_S = 4,
    CIGAR_H = 5,
    CIGAR_P = 6,
    CIGAR_EQ = 7,
    CIGAR_X = 8,
    CIGAR_B = 9,
};

// A CIGAR word in a record: the words follow the name, at any byte offset,
// so they are read through this 1-byte-aligned type. Plain uint32_t arrays
// convert to it.
typedef uint32_t cigar_u32 __attribute__((aligned(1)));

// Letters of the operation codes, indexed by code.
constexpr const char kCigarLetters[] = "MIDNSHP=XB";
// Bit 2c: code c consumes query bases; bit 2c+1: it consumes reference bases.
constexpr uint32_t kCigarConsumes = 0x3C1A7;
// The metadata bin of the BAI index, never a bin of a record.
constexpr uint32_t kBamMaxBin = 37450;

inline uint32_t cigar_op(uint32_t word) { return word & 0xf; }
inline uint32_t cigar_oplen(uint32_t word) { return word >> 4; }
inline uint32_t cigar_word(uint32_t op, uint32_t len) { return len << 4 | op; }
inline bool cigar_consumes_query(uint32_t op) { return (kCigarConsumes >> (2 * op)) & 1; }
inline bool cigar_consumes_ref(uint32_t op) { return (kCigarConsumes >> (2 * op + 1)) & 1; }

// Views of the variable part.
inline char* bam1_qname(const bam1_t* b) { return reinterpret_cast<char*>(b->data); }
inline cigar_u32* bam1_cigar(const bam1_t* b) {
    return reinterpret_cast<cigar_u32*>(b->data + b->core.qname_len);
}
inline uint8_t* bam1_seq(const bam1_t* b) {
    return b->data + b->core.qname_len + 4 * b->core.cigar_count;
}
inline uint8_t* bam1_qual(const bam1_t* b) { return bam1_seq(b) + (b->core.seq_len + 1) / 2; }
inline uint8_t* bam1_aux(const bam1_t* b) { return bam1_qual(b) + b->core.seq_len; }
// The 4-bit code of base i.
inline int bam1_seqi(const uint8_t* seq, int i) { return seq[i >> 1] >> ((~i & 1) << 2) & 0xf; }

// The BAI bin of [beg, end) in the standard six-level binning scheme.
int bam_reg2bin(int beg, int end);

// Exclusive reference end of the alignment (B operations move it back).
uint32_t bam_calend(const bam1_core_t* core, const cigar_u32* cigar);
uint32_t bam_cigar2qlen(const cigar_u32* cigar, int n);
uint32_t bam_cigar2rlen(const cigar_u32* cigar, int n);
uint32_t bam_cigar2qlen(const bam1_t* b);
uint32_t bam_cigar2rlen(const bam1_t* b);
// Reference end for readers: the cached end, else the CIGAR end, else pos + 1.
uint32_t bam_endpos(const bam1_t* b);

// CIGAR sanity bits: 1 query length or code, 2 placement/length/no alignment,
// 4 contains N, 8 consumes no reference.
int bam_cigar_check(const bam1_t* b);
// Status byte (BAM_STATUS_* bits).
uint8_t bam_read_status(const bam1_t* b);
// Three-way order of the core fields; mask bits: low 16 clear flag bits,
// 0x10000000 ignores mpos and isize, 0x20000000 ignores bin.
int bam_core_compare(const bam1_t* a, const bam1_t* b, bool skipTid, int mask);

// Makes room for n bytes of data (capacity grows to a power of two); 0 or -1.
int bam_grow(bam1_t* b, size_t n);
// A new zeroed record without buffer (calloc); free with bam_destroy1.
bam1_t* bam_init1();
// Frees the data and the record; nothing for null.
void bam_destroy1(bam1_t* b);
// A new record with a copy of exactly data_len bytes and end 0; null on failure.
bam1_t* bam_dup1(const bam1_t* b);
// Copies src into dst (dst keeps a larger capacity); dst, or null on failure.
bam1_t* bam_copy1(bam1_t* dst, const bam1_t* src);
// Fills a record from fields; bases as letters, qual null for none. 0 or -1.
// The cached end is cleared (users compute it).
int bam_set1(bam1_t* b, const char* name, size_t nameLen, uint16_t flag, int32_t tid,
             int32_t pos, int32_t end, uint8_t mapq, size_t cigarCount, const cigar_u32* cigar,
             int32_t mtid, int32_t mpos, int32_t isize, size_t seqLen, const char* seq,
             const char* qual, size_t auxLen, const uint8_t* aux);
// Rewrites a CIGAR holding B operations, merging the overlapping bases.
// 0, or -1 after setting BAM_FUNMAP.
int bam_remove_back_ops(bam1_t* b);
// Makes each flag word's mate bits mirror the other's own bits.
void bam_sync_mate_flags(uint16_t* a, uint16_t* b);
// Template length of read 1 from both reads' contig, flag, start and exclusive end.
int32_t calc_isize(int32_t tid1, uint16_t flag1, int32_t pos1, int32_t end1, int32_t tid2,
                   uint16_t flag2, int32_t pos2, int32_t end2);
int32_t bam_calc_isize(const bam1_t* b1, const bam1_t* b2);

// A new zeroed header (calloc); release with bam_header_destroy then free().
bam_header_t* bam_header_init();
// Deep copy, or null for null.
bam_header_t* bam_header_dup(const bam_header_t* h);
// Frees names, arrays and text; the structure itself is freed by its owner.
void bam_header_destroy(bam_header_t* h);
// Three-way comparison of the contig lists.
int bam_header_cmp(const bam_header_t* a, const bam_header_t* b);

// True on a big-endian host.
bool bam_is_big_endian();

}  // namespace talvoren
