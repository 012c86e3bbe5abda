/*
 * Tests the BAM record helpers in isolation: reference-end and CIGAR checks, status bits, record
 * ordering, removal of back (B) operations, template length and mate-flag syncing, record and
 * header copying. Records come from `make_record` filled from a `RecordFields`, or from bare core
 * structs plus CIGAR words from `parse_cigar`. Most tests are case tables where each row is run
 * through one function and reported with its CIGAR text on failure. The header test builds a
 * header by hand and frees it with `bam_header_destroy` followed by `std::free`.
 */
#include "readdata/bam_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "readdata/record_fixture.h"

namespace talvoren {
namespace {

using test::make_record;
using test::RecordFields;

// A B step moves back over query bases without lowering the end already reached. "5M3B5M" at 100
// reaches 105, steps back to 102, then ends at 107. "5M2B" keeps 105. "2M3B5M" cannot step back
// before 100, so it ends at 105. In "4M1D2M3B4M" at 0, the three bases back cross the deletion and
// land at 3, so the final 4M ends at 7. "10H" spans nothing and stays at pos.
TEST(BamRecord, ReferenceEndFollowsBackOperations) {
    struct Case {
        const char* cigar;
        int32_t pos;
        uint32_t end;
    } cases[] = {
        {"10M", 100, 110},     {"5M3B5M", 100, 107}, {"5M2B", 100, 105}, {"2M3B5M", 100, 105},
        {"5S10M2D3N", 0, 15},  {"3M2I4M", 10, 17},   {"4M1D2M3B4M", 0, 7},
        {"10H", 7, 7},
    };
    for (const Case& c : cases) {
        const auto cigar = test::parse_cigar(c.cigar);
        // Value-initialising the core zeroes every field the function might read besides pos and
        // cigar_count.
        bam1_core_t core{};
        core.pos = c.pos;
        core.cigar_count = static_cast<uint16_t>(cigar.size());
        EXPECT_EQ(bam_calend(&core, cigar.data()), c.end) << c.cigar;
    }
}

TEST(BamRecord, CigarSanityBits) {
    struct Case {
        const char* cigar;
        int seqLen;
        int bits;
    } cases[] = {
        {"", 0, 10},          {"", 20, 11},         {"5M5H10S", 15, 2},  {"10S5H", 10, 2 | 8},
        {"5H10S50M", 60, 0},  {"1I1D10M", 11, 2},   {"10M0I10M", 20, 2}, {"10M", 9, 1},
        {"5M100N5M", 10, 4},  {"5M1P5M", 10, 0},    {"5S1P5M", 10, 2},   {"5M1P", 5, 2},
        {"2D5M", 5, 2},       {"5M2D", 5, 2},       {"5M2D5S", 10, 2},   {"10I", 10, 8},
        {"3S4M3S", 10, 0},    {"3M3S4M", 10, 2},    {"5M2I3I", 10, 2},   {"4M1D1I5M", 10, 2},
    };
    for (const Case& c : cases) {
        RecordFields s;
        s.cigar = c.cigar;
        s.seq = std::string(c.seqLen, 'A');
        auto b = make_record(s);
        EXPECT_EQ(bam_cigar_check(b.get()), c.bits) << c.cigar << " " << c.seqLen;
    }
}

// An unmapped read gets only the MAPQ status, so its invalid "5H3I" is never checked. A paired
// read placed on contig 0 with a mapped mate recorded on contig 1 is BADMATE, unless the
// mate-unmapped flag is set. A mapped read with pos -1, with no bases, or with a CIGAR of the
// wrong query length is MALFORMED. MAPQ 255 adds NOMAPQUAL.
TEST(BamRecord, StatusByte) {
    struct Case {
        uint16_t flag;
        int32_t tid, pos, mtid;
        uint8_t mapq;
        const char* cigar;
        int seqLen;
        uint8_t status;
    } cases[] = {
        // unmapped, unpaired, MAPQ 0, bad CIGAR never examined
        {BAM_FUNMAP, 0, 5, -1, 0, "5H3I", 10, BAM_STATUS_ZEROMAPQUAL},
        {BAM_FPAIRED, 0, 5, 1, 30, "10M", 10, BAM_STATUS_BADMATE},
        {BAM_FPAIRED | BAM_FMUNMAP, 0, 5, 1, 30, "10M", 10, 0},
        {0, 0, -1, -1, 255, "10M", 10, BAM_STATUS_MALFORMED | BAM_STATUS_NOMAPQUAL},
        {0, 0, 5, -1, 30, "10M", 0, BAM_STATUS_MALFORMED},
        {0, 0, 5, -1, 30, "9M", 10, BAM_STATUS_MALFORMED},
        {0, 0, 5, -1, 30, "5M100N5M", 10, BAM_STATUS_NCIGAR},
        {0, 0, 5, -1, 30, "10S", 10, BAM_STATUS_BADCIGAR | BAM_STATUS_ZEROREFLEN},
        // mapped without CIGAR: not malformed through the CIGAR, but bad and without span
        {0, 0, 5, -1, 30, "", 10, BAM_STATUS_BADCIGAR | BAM_STATUS_ZEROREFLEN},
    };
    for (const Case& c : cases) {
        RecordFields s;
        s.flag = c.flag;
        s.tid = c.tid;
        s.pos = c.pos;
        s.mtid = c.mtid;
        s.mapq = c.mapq;
        s.cigar = c.cigar;
        s.seq = std::string(c.seqLen, 'C');
        auto b = make_record(s);
        EXPECT_EQ(bam_read_status(b.get()), c.status) << c.cigar << " flag " << c.flag;
    }
}

// The third argument set to true makes two records that differ only in contig compare equal. The
// fourth is a mask of bits to ignore. Flag bits such as BAM_FDUP drop that flag from the
// comparison, 0x10000000 drops the mate fields (mpos, isize) and 0x20000000 drops the bin.
TEST(BamRecord, CoreCompareOrder) {
    RecordFields s;
    s.cigar = "10M";
    s.seq = std::string(10, 'A');
    s.pos = 100;
    auto base = make_record(s);

    RecordFields noContig = s;
    noContig.tid = -1;
    RecordFields contig5 = s;
    contig5.tid = 5;
    // A record without contig (tid -1) sorts after one on contig 5.
    EXPECT_GT(bam_core_compare(make_record(noContig).get(), make_record(contig5).get(), false, 0), 0);
    EXPECT_EQ(bam_core_compare(make_record(noContig).get(), make_record(s).get(), true, 0), 0);

    RecordFields later = s;
    later.pos = 103;
    // Positions compare by difference, so 100 against 103 gives exactly -3.
    EXPECT_EQ(bam_core_compare(base.get(), make_record(later).get(), false, 0), -3);

    RecordFields reverse = s;
    reverse.flag = BAM_FREVERSE;
    EXPECT_EQ(bam_core_compare(make_record(reverse).get(), base.get(), false, 0), 1);

    RecordFields otherName = s;
    otherName.name = "r2";
    EXPECT_LT(bam_core_compare(base.get(), make_record(otherName).get(), false, 0), 0);

    RecordFields dup = s;
    dup.flag = BAM_FDUP;
    EXPECT_LT(bam_core_compare(base.get(), make_record(dup).get(), false, 0), 0);
    EXPECT_EQ(bam_core_compare(base.get(), make_record(dup).get(), false, BAM_FDUP), 0);

    RecordFields mate = s;
    mate.mpos = 500;
    mate.isize = 400;
    EXPECT_NE(bam_core_compare(base.get(), make_record(mate).get(), false, 0), 0);
    EXPECT_EQ(bam_core_compare(base.get(), make_record(mate).get(), false, 0x10000000), 0);

    auto otherBin = make_record(s);
    // The bin is changed directly, after make_record has computed it from pos and CIGAR, so only
    // that field differs.
    otherBin->core.bin = 7;
    EXPECT_NE(bam_core_compare(base.get(), otherBin.get(), false, 0), 0);
    EXPECT_EQ(bam_core_compare(base.get(), otherBin.get(), false, 0x20000000), 0);
}

// 3M places ACG at 10..12. 2B steps back to 11, so the first two of TTAC overlap C and G. The
// bases differ at equal quality 30, so the placed bases stay with quality 30 - 30 = 0, and A and C
// extend the read to 5M. The data then holds 3 name bytes, one CIGAR word, 5 bases packed into 3
// bytes, 5 qualities and the 6 aux bytes moved down intact.
TEST(BamRecord, RemoveBackOpsMergesOverlap) {
    RecordFields s;
    s.pos = 10;
    s.cigar = "3M2B4M";
    s.seq = "ACGTTAC";
    s.qual = std::string(7, 30);
    s.aux = std::string("XAZhi\0", 6);
    auto b = make_record(s);
    ASSERT_EQ(bam_remove_back_ops(b.get()), 0);
    EXPECT_EQ(test::cigar_text(b.get()), "5M");
    EXPECT_EQ(test::bases_of(b.get()), "ACGAC");
    const uint8_t* q = bam1_qual(b.get());
    EXPECT_EQ(std::vector<int>(q, q + 5), (std::vector<int>{30, 0, 0, 30, 30}));
    EXPECT_EQ(b->aux_len, 6);
    EXPECT_EQ(std::memcmp(bam1_aux(b.get()), "XAZhi", 6), 0);
    EXPECT_EQ(b->data_len, 3 + 4 + 3 + 5 + 6);
}

TEST(BamRecord, RemoveBackOpsOverlapQualities) {
    // Source bases (after the B) against placed bases: equal bases keep the
    // larger quality, different ones keep the better base with the difference.
    RecordFields s;
    s.cigar = "4M3B3M";
    s.seq = "ACGTCCA";
    s.qual = std::string("\x0a\x14\x1e\x28\x05\x32\x0f", 7);
    auto b = make_record(s);
    ASSERT_EQ(bam_remove_back_ops(b.get()), 0);
    EXPECT_EQ(test::cigar_text(b.get()), "4M");
    // placed C(20) vs C(5): C 20; G(30) vs C(50): C 20; T(40) vs A(15): T 25
    EXPECT_EQ(test::bases_of(b.get()), "ACCT");
    const uint8_t* q = bam1_qual(b.get());
    EXPECT_EQ(std::vector<int>(q, q + 4), (std::vector<int>{10, 20, 20, 25}));
}

// On failure (-1) the CIGAR is left as it was and the read is marked unmapped. An already unmapped
// read is returned unchanged with 0. Each sequence is made exactly as long as its CIGAR's query
// length, and the last check shows that seq_len still equals the query length of the rewritten
// CIGAR.
TEST(BamRecord, RemoveBackOpsCases) {
    struct Case {
        const char* cigar;
        uint16_t flagIn;
        int result;
        const char* cigarOut;
        bool unmapped;
    } cases[] = {
        {"2B5M", 0, -1, "2B5M", true},         // B first
        {"2M3B5M", 0, -1, "2M3B5M", true},     // B longer than the bases placed
        {"5M", 0, 0, "5M", false},             // nothing to do
        {"3M2B", 0, 0, "3M", false},           // trailing B ignored
        {"3M2D2B4M", 0, 0, "5M", false},       // deletion before B dropped
        {"3M1I2B4M", 0, 0, "6M", false},       // look-back passes the insertion
        {"3M2B4M", BAM_FUNMAP, 0, "3M2B4M", true},
    };
    for (const Case& c : cases) {
        RecordFields s;
        s.cigar = c.cigar;
        s.flag = c.flagIn;
        const auto words = test::parse_cigar(c.cigar);
        s.seq = std::string(bam_cigar2qlen(words.data(), static_cast<int>(words.size())), 'G');
        auto b = make_record(s);
        EXPECT_EQ(bam_remove_back_ops(b.get()), c.result) << c.cigar;
        EXPECT_EQ(test::cigar_text(b.get()), c.cigarOut) << c.cigar;
        EXPECT_EQ(bool(b->core.flag & BAM_FUNMAP), c.unmapped) << c.cigar;
        EXPECT_EQ(static_cast<uint32_t>(b->core.seq_len), bam_cigar2qlen(b.get())) << c.cigar;
    }
}

TEST(BamRecord, TemplateLengthAndMateFlags) {
    // The arguments are (tid, flag, start, end) for each read. A forward read at 100 and a reverse
    // read ending at 300 give 300 - 100 = 200, and the negative value when passed in the other
    // order. Two forward reads, different contigs or an unmapped read all give 0.
    EXPECT_EQ(calc_isize(0, 0, 100, 150, 0, BAM_FREVERSE, 250, 300), 200);
    EXPECT_EQ(calc_isize(0, BAM_FREVERSE, 250, 300, 0, 0, 100, 150), -200);
    EXPECT_EQ(calc_isize(0, 0, 100, 150, 0, 0, 100, 150), 0);
    EXPECT_EQ(calc_isize(0, 0, 100, 150, 1, 0, 300, 350), 0);
    EXPECT_EQ(calc_isize(0, BAM_FUNMAP, 100, 150, 0, 0, 300, 350), 0);

    RecordFields r1;
    r1.pos = 100;
    r1.cigar = "50M";
    r1.seq = std::string(50, 'A');
    RecordFields r2 = r1;
    r2.pos = 250;
    r2.flag = BAM_FREVERSE;
    EXPECT_EQ(bam_calc_isize(make_record(r1).get(), make_record(r2).get()), 200);
    r2.cigar = "";  // without CIGAR the end is pos + 1
    // The reverse read's end drops from 300 to 251, so the length becomes 251 - 100 = 151.
    EXPECT_EQ(bam_calc_isize(make_record(r1).get(), make_record(r2).get()), 151);

    // Each record's mate bits are taken from the other's own unmapped and reverse bits. Here they
    // already agree, so nothing changes. In the next pair both claims are false, so both are
    // cleared.
    uint16_t a = BAM_FUNMAP | BAM_FMREVERSE, b = BAM_FREVERSE | BAM_FMUNMAP | BAM_FREAD2;
    bam_sync_mate_flags(&a, &b);
    EXPECT_EQ(a, BAM_FUNMAP | BAM_FMREVERSE);
    EXPECT_EQ(b, BAM_FREVERSE | BAM_FMUNMAP | BAM_FREAD2);
    a = BAM_FMUNMAP;
    b = BAM_FMREVERSE;
    bam_sync_mate_flags(&a, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

TEST(BamRecord, DuplicateCopyAndSet) {
    RecordFields s;
    s.name = "read/1";
    s.pos = 1000;
    s.cigar = "3S7M";
    s.seq = "acgtNACGT.";
    s.qual = std::string(10, 20);
    auto b = make_record(s);
    // With pos 1000 and 7 reference bases both ends fall in the first 16 kb window, so the bin is
    // the first one of the finest level.
    EXPECT_EQ(b->core.bin, 4681);
    // "read/1" is 6 characters plus the terminating NUL.
    EXPECT_EQ(b->core.qname_len, 7);
    // Lowercase bases are stored uppercase and '.' is stored as N.
    EXPECT_EQ(test::bases_of(b.get()), "ACGTNACGTN");
    EXPECT_EQ(b->m_data, 32);  // 7 + 8 + 5 + 10 = 30 bytes rounded to a power of two
    b->end = 1007;

    // A duplicate gets a buffer exactly as large as its data and does not carry over `end`.
    test::BamPtr d(bam_dup1(b.get()));
    EXPECT_EQ(d->m_data, d->data_len);
    EXPECT_EQ(d->end, 0u);
    EXPECT_EQ(std::memcmp(d->data, b->data, b->data_len), 0);

    test::BamPtr big(bam_init1());
    // Growing to 300 rounds the capacity up to 512. Copying the 30 data bytes into it keeps that
    // capacity and does carry `end`.
    ASSERT_EQ(bam_grow(big.get(), 300), 0);
    EXPECT_EQ(big->m_data, 512);
    ASSERT_EQ(bam_copy1(big.get(), b.get()), big.get());
    EXPECT_EQ(big->m_data, 512);
    EXPECT_EQ(big->end, 1007u);
    EXPECT_EQ(bam_core_compare(big.get(), b.get(), false, 0), 0);
}

TEST(BamRecord, HeaderCopyAndCompare) {
    bam_header_t* h = bam_header_init();
    h->target_count = 2;
    h->target_names = static_cast<char**>(std::calloc(2, sizeof(char*)));
    h->target_names[0] = strdup("chr1");
    h->target_names[1] = strdup("chr2");
    h->target_lens = static_cast<uint32_t*>(std::malloc(2 * sizeof(uint32_t)));
    h->target_lens[0] = 1000;
    h->target_lens[1] = 500;
    h->text = strdup("@HD\tVN:1.5\n");
    h->text_len = 11;

    // The copy owns its own name strings, so the later edits to `d` leave `h` untouched.
    bam_header_t* d = bam_header_dup(h);
    EXPECT_EQ(bam_header_cmp(h, d), 0);
    EXPECT_STREQ(d->text, "@HD\tVN:1.5\n");
    EXPECT_NE(d->target_names[0], h->target_names[0]);
    d->target_lens[1] = 600;
    // Headers compare by contig lengths and names. Raising chr2's length to 600, or renaming it to
    // chr3, makes `d` sort after `h`.
    EXPECT_LT(bam_header_cmp(h, d), 0);
    d->target_lens[1] = 500;
    d->target_names[1][3] = '3';
    EXPECT_LT(bam_header_cmp(h, d), 0);

    bam_header_t* empty = bam_header_init();
    // A header without contigs sorts before one with contigs.
    EXPECT_EQ(bam_header_cmp(empty, h), -1);
    EXPECT_EQ(bam_header_cmp(h, empty), 1);
    bam_header_t* emptyCopy = bam_header_dup(empty);
    EXPECT_EQ(emptyCopy->target_count, 0);
    EXPECT_EQ(bam_header_dup(nullptr), nullptr);

    // `bam_header_destroy` frees the contents only, so each struct is released separately with
    // `std::free`. Destroying null is tolerated.
    for (bam_header_t* x : {h, d, empty, emptyCopy}) {
        bam_header_destroy(x);
        std::free(x);
    }
    bam_header_destroy(nullptr);
}

}  // namespace
}  // namespace talvoren
