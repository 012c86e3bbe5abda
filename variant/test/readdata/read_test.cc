/*
 * Tests the read wrappers. Read::init takes its fields from a BAM record. BAMRead keeps its own
 * copy of the record, decodes bases and finds the BI and BD aux fields only on first use, and
 * toBam writes a read back into a record. HeaderReads merges a header-only handle with two contigs
 * and one read group into a ReadFileHeader, so the malformed checks and contig name look-ups have
 * a header. Records come from make_record, which fills a bam1_t from RecordFields.
 */
#include "readdata/read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/bam_aux.h"
#include "readdata/header_fixture.h"
#include "readdata/read_file_header.h"
#include "readdata/read_fixture.h"
#include "readdata/record_fixture.h"

namespace talvoren {
namespace {

using test::BamPtr;
using test::make_record;
using test::RecordFields;

// The end comes from the record's cached end when it is set, else from the CIGAR, else it covers
// one base. With no CIGAR that gives 500 + 1 = 501, and 5S10M2D3M gives 500 + 15, its reference
// length being 10 + 2 + 3.
TEST(ReadInit, EndFromCachedEndCigarOrOneBase) {
    struct Case {
        const char* cigar;
        uint32_t cachedEnd;
        uint32_t end;
    } cases[] = {
        {"", 0, 501},          // no CIGAR: one base
        {"5S10M2D3M", 0, 515},  // the CIGAR's reference length
        {"5S10M2D3M", 777, 777},  // a cached end wins without looking at the CIGAR
    };
    for (const Case& c : cases) {
        RecordFields s;
        s.pos = 500;
        s.cigar = c.cigar;
        // 18 bases match the CIGAR's query length 5 + 10 + 3; 4 are used when there is no CIGAR.
        s.seq = std::string(c.cigar[0] ? 18 : 4, 'A');
        BamPtr b = make_record(s);
        b->end = c.cachedEnd;
        Read r;
        r.status = 9;  // init leaves status, input and rg alone
        r.input = 3;
        r.init(b.get());
        EXPECT_EQ(r.end, c.end) << c.cigar;
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(r.input, 3);
        EXPECT_EQ(r.bases, nullptr);
        EXPECT_STREQ(r.qname, "r1");
        // quals points into b, so b must outlive any use of it through the read.
        EXPECT_EQ(r.quals, bam1_qual(b.get()));  // points into the record
        EXPECT_EQ(r.cigarString(), c.cigar);
    }
}

TEST(ReadText, FlagLettersWidenWithStatusAndCigarText) {
    auto r = test::make_read({"3S10M2I", 100, "", "", "r1", BAM_FPAIRED | BAM_FREVERSE});
    // Built without a read group: malformed (status bit 2, letter M).
    EXPECT_EQ(r->status & BAM_STATUS_MALFORMED, BAM_STATUS_MALFORMED);
    // Status is cleared to get the short form: 12 letters with no status bits, 23 with the
    // malformed bit.
    r->status = 0;
    EXPECT_EQ(r->flagLetters(), "-------r---p");
    r->status = BAM_STATUS_MALFORMED;
    EXPECT_EQ(r->flagLetters(), "-----M------------r---p");
    EXPECT_EQ(r->cigarString(), "3S10M2I");
    // The free cigarString takes a count and raw words; a count of 0 with no words gives empty
    // text.
    const uint32_t words[] = {cigar_word(CIGAR_EQ, 4), cigar_word(CIGAR_X, 1), cigar_word(CIGAR_B, 2)};
    EXPECT_EQ(cigarString(3, words), "4=1X2B");
    EXPECT_EQ(cigarString(0, nullptr), "");
}

TEST(BAMReadTest, DecodesBasesOnceIntoTheSpareEnd) {
    RecordFields s;
    s.cigar = "8M";
    s.seq = "ACGTNACG";
    BamPtr b = make_record(s);
    // With 16 spare bytes, the buffer holds the record data, 8 bytes for the 8 bases at one byte
    // each, and the spare. getBases decodes into the last 8 bytes on its first call and returns
    // that pointer afterwards.
    BAMRead r(b.get(), nullptr, 16);
    EXPECT_EQ(r.bam.m_data, b->data_len + 8 + 16);
    EXPECT_EQ(r.bases, nullptr);
    const uint8_t* bases = r.getBases();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bases), 8), "ACGTNACG");
    EXPECT_EQ(bases, r.bam.data + r.bam.m_data - 8);
    EXPECT_EQ(r.getBases(), bases);
    EXPECT_NE(r.qname, bam1_qname(b.get()));  // the read has its own copy
}

TEST(BAMReadTest, IndelQualitiesAreLookedUpOnceAndChecked) {
    struct Case {
        std::string aux;
        const char* bi;  // expected BI text, null for none
        bool throws;
    } cases[] = {
        {"", nullptr, false},
        {std::string("BIZ+++++\0", 9), "+++++", false},
        {std::string("NMi\x01\0\0\0BIZ++++\0", 15), nullptr, true},  // one short
    };
    // In the third case the BI text has 4 characters for 5 bases, so the first getBI throws with
    // the read's name, with bi_off already set. A missing tag leaves bi_off at -1 and returns null
    // on each call; BD is missing in every case.
    for (const Case& c : cases) {
        RecordFields s;
        s.cigar = "5M";
        s.seq = "ACGTA";
        s.aux = c.aux;
        BamPtr b = make_record(s);
        BAMRead r(b.get(), nullptr, 0);
        if (c.throws) {
            try {
                r.getBI();
                ADD_FAILURE() << "no error";
            } catch (const RuntimeError& e) {
                EXPECT_THAT(e.what(), testing::HasSubstr("Read r1 has BI length not consistent with seq length"));
            }
            EXPECT_GT(r.bi_off, 0);
            EXPECT_NE(r.getBI(), nullptr);  // the length is checked on the first look-up only
            continue;
        }
        const char* v = r.getBI();
        if (!c.bi) {
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(r.bi_off, -1);
            EXPECT_EQ(r.getBI(), nullptr);
        } else {
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(std::string(v), c.bi);
            EXPECT_EQ(r.getBI(), v);
        }
        EXPECT_EQ(r.getBD(), nullptr);
        EXPECT_EQ(r.bd_off, -1);
    }
}

// toBam takes flag, tid and mtid from the read's fields but position and mate position (300, 500)
// from its record. It resets the output's cached end from 123 to 0 and leaves PG out of the copy.
TEST(BAMReadTest, ToBamWritesTheReadsFlagAndContigsAndDropsPG) {
    RecordFields s;
    s.tid = 4;
    s.pos = 300;
    s.cigar = "5M";
    s.seq = "ACGTA";
    s.mtid = 6;
    s.mpos = 500;
    s.aux = std::string("PGZp1\0NMi\x02\0\0\0", 13);
    BamPtr b = make_record(s);
    BAMRead r(b.get(), nullptr, 0);
    r.flag = BAM_FDUP;
    r.tid = 1;
    r.mtid = 2;
    r.pos = 9999;  // not taken: the record's own position is written
    bam1_t* out = bam_init1();
    out->end = 123;
    r.toBam(out);
    EXPECT_EQ(out->core.flag, BAM_FDUP);
    EXPECT_EQ(out->core.tid, 1);
    EXPECT_EQ(out->core.mtid, 2);
    EXPECT_EQ(out->core.pos, 300);
    EXPECT_EQ(out->core.mpos, 500);
    EXPECT_EQ(out->end, 0u);
    EXPECT_EQ(bam_aux_get(out, "PG"), nullptr);
    EXPECT_NE(bam_aux_get(out, "NM"), nullptr);
    EXPECT_NE(bam_aux_get(&r.bam, "PG"), nullptr);  // the read keeps its copy
    EXPECT_EQ(test::bases_of(out), "ACGTA");
    bam_destroy1(out);
}

// The stored name length counts the terminator, giving 255 for 254 letters and 256 for 255. BAM
// keeps that length in one byte, so the 255-letter case throws RuntimeError.
TEST(ReadToBam, BuildsARecordFromTheFields) {
    struct Case {
        size_t nameLen;
        bool fits;
    } cases[] = {{1, true}, {254, true}, {255, false}};
    for (const Case& c : cases) {
        RecordFields s;
        s.pos = 40;
        s.cigar = "2S4M";
        s.seq = "GGACGT";
        s.qual = std::string("\x01\x02\x03\x04\x05\x06", 6);
        s.aux = std::string("NMi\x02\0\0\0", 7);
        BamPtr b = make_record(s);
        Read r;  // the base kind: fields only, bases given as letters
        r.init(b.get());
        const std::string name(c.nameLen, 'q');
        r.qname = name.c_str();
        const std::string letters = "GGACGT";
        r.bases = reinterpret_cast<const uint8_t*>(letters.data());
        r.flag = 0x40;
        bam1_t* out = bam_init1();
        if (!c.fits) {
            EXPECT_THROW(r.toBam(out), RuntimeError);
            bam_destroy1(out);
            continue;
        }
        r.toBam(out);
        EXPECT_EQ(out->core.qname_len, c.nameLen + 1);
        EXPECT_EQ(std::string(bam1_qname(out)), name);
        EXPECT_EQ(out->core.flag, 0x40);
        // The bin covers reference 40 to 44, since the 2 soft-clipped bases take no reference.
        EXPECT_EQ(out->core.bin, bam_reg2bin(40, 44));
        EXPECT_EQ(out->aux_len, 0);
        // The data holds the name and terminator, two 4-byte CIGAR words, 6 bases packed two per
        // byte into 3, and 6 qualities. The record's NM aux is not written, as aux_len 0 shows.
        EXPECT_EQ(out->data_len, int(c.nameLen + 1) + 8 + 3 + 6);
        EXPECT_EQ(test::cigar_text(out), "2S4M");
        EXPECT_EQ(test::bases_of(out), "GGACGT");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bam1_qual(out)), 6), s.qual);
        EXPECT_EQ(out->end, 44u);
        // A second write reuses the buffer.
        const uint8_t* buffer = out->data;
        r.toBam(out);
        EXPECT_EQ(out->data, buffer);
        bam_destroy1(out);
    }
}

// A read on contig 1 ("chr2", 500 bases) of a merged header.
struct HeaderReads {
    HeaderReads()
        : handle("in.bam", "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n"
                           "@RG\tID:g1\tSM:s1\n") {
        std::vector<BAMHandle*> inputs{&handle};
        header.reset(new ReadFileHeader(inputs, nullptr, 1));
    }
    // A lengthTid of -2 picks the constructor without a length contig; other values are passed on.
    // The mate contig is 0 for reads on contig 1 and 7 otherwise, past the two contigs, for the
    // mate name look-up.
    std::unique_ptr<BAMRead> read(int tid, int pos, const char* cigar, bool withGroup, int lengthTid = -2) {
        RecordFields s;
        s.tid = tid;
        s.pos = pos;
        s.cigar = cigar;
        s.seq = std::string(10, 'A');
        s.mtid = tid == 1 ? 0 : 7;
        s.mpos = 1;
        BamPtr b = make_record(s);
        const ReadGroup* rg = withGroup ? &header->readGroups[0] : nullptr;
        return lengthTid == -2 ? std::make_unique<BAMRead>(b.get(), rg, 0)
                               : std::make_unique<BAMRead>(b.get(), rg, 0, lengthTid);
    }
    test::HeaderOnlyHandle handle;
    std::unique_ptr<ReadFileHeader> header;
};

TEST(BAMReadTest, MalformedWithoutGroupOrPastTheContigEnd) {
    HeaderReads h;
    struct Case {
        int tid, pos;
        bool withGroup;
        int lengthTid;
        bool malformed;
    } cases[] = {
        {1, 490, true, -2, false},  // ends exactly at the contig length
        {1, 491, true, -2, true},   // one past it
        {1, 490, false, -2, true},  // no read group
        {0, 600, true, -2, false},  // chr1 is long enough
        {0, 600, true, 1, true},    // measured against the contig the caller names
        {1, 491, true, -1, false},  // no contig to measure against
    };
    // A 10M read at 490 on chr2 ends at 500, its length, and passes; at 491 it ends at 501. A
    // lengthTid of 1 measures a chr1 read ending at 610 against chr2's 500, while -1 skips the
    // check.
    for (const Case& c : cases) {
        auto r = h.read(c.tid, c.pos, "10M", c.withGroup, c.lengthTid);
        EXPECT_EQ((r->status & BAM_STATUS_MALFORMED) != 0, c.malformed) << c.tid << ":" << c.pos;
    }
}

// Names are the header's own pointers, checked by address. Mate contig 7 is out of range, so it
// gives null, as do a read without a group and tid -1.
TEST(ReadContigNames, PointersOfTheHeaderOrNull) {
    HeaderReads h;
    auto r = h.read(1, 10, "10M", true);
    EXPECT_EQ(r->getContigName(), h.header->contigs[1].name);
    EXPECT_STREQ(r->getContigName(), "chr2");
    EXPECT_EQ(r->getMateContigName(), h.header->contigs[0].name);
    auto outOfRange = h.read(0, 10, "10M", true);  // mate contig 7 is not in the list
    EXPECT_EQ(outOfRange->getMateContigName(), nullptr);
    auto noGroup = h.read(1, 10, "10M", false);
    EXPECT_EQ(noGroup->getContigName(), nullptr);
    r->tid = -1;
    EXPECT_EQ(r->getContigName(), nullptr);
}

}  // namespace
}  // namespace talvoren
