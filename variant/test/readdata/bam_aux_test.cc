/*
 * Checks the BAM record helpers: aux-field lookup, listing, update and deletion, field text, BI/BD
 * trimming, value ordering, 4-bit base packing, flag letters, record comparison, SAM-like text
 * output and byte swapping. Aux blocks are assembled from raw bytes with field, zfield and
 * int16_array, placed after a fixed 4-base read by record_with_aux, and read back through
 * bam_aux_list and bam_aux_format. Several cases use truncated fields to show that every walk
 * stops at the end of the aux block instead of reading past it.
 */
#include "readdata/bam_aux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/exception.h"
#include "readdata/bam_text.h"
#include "readdata/record_fixture.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using test::make_record;
using test::RecordFields;

// Raw bytes of one aux field.
template <class T>
std::string field(const char* tag, char type, T value) {
    // Tag, type, then the value's bytes in host order; a 'd' value takes 8 bytes and an 'f' value
    // 4.
    std::string s{tag[0], tag[1], type};
    s.append(reinterpret_cast<const char*>(&value), sizeof value);
    return s;
}
// Text followed by its NUL; the type defaults to 'Z' and is also used for 'H' and 'z'.
std::string zfield(const char* tag, const std::string& text, char type = 'Z') {
    return std::string{tag[0], tag[1], type} + text + std::string(1, '\0');
}
// A 'B' array of subtype 's': tag, 'B', 's', a 4-byte count, then 2 bytes per value, so {1, -2, 3}
// takes 4 + 4 + 6 = 14 bytes.
std::string int16_array(const char* tag, std::vector<int16_t> values) {
    std::string s{tag[0], tag[1], 'B', 's'};
    const int32_t n = static_cast<int32_t>(values.size());
    s.append(reinterpret_cast<const char*>(&n), 4);
    s.append(reinterpret_cast<const char*>(values.data()), 2 * values.size());
    return s;
}

// A 4-base read with CIGAR 4M and qualities of 30, so every record shares the same layout in front
// of its aux block.
test::BamPtr record_with_aux(const std::string& aux, const char* name = "r1") {
    RecordFields s;
    s.name = name;
    s.cigar = "4M";
    s.seq = "ACGT";
    s.qual = std::string(4, 30);
    s.aux = aux;
    return make_record(s);
}

// Formats each listed field into its own 256-byte buffer and joins the results with single spaces.
std::string aux_text(const bam1_t* b) {
    std::vector<uint8_t*> fields;
    bam_aux_list(b, fields);
    std::string out;
    char buf[256];
    for (const uint8_t* f : fields) {
        bam_aux_format(buf, sizeof buf, f);
        out += out.empty() ? "" : " ";
        out += buf;
    }
    return out;
}

// Each lookup must step over the fields before it: an 8-byte double, an array sized by its count,
// strings of types 'z' and 'Z' up to their NUL, and an unknown type that keeps only tag and type.
// The returned pointer points at the type byte, so [0] reads 'z' or 'a'. Conversions of a null
// pointer or a field of the wrong type return 0 or nullptr.
TEST(BamAux, LookupSkipsEveryFieldKind) {
    const std::string aux = field("XD", 'd', 2.5) + int16_array("XB", {1, -2, 3}) +
                            field("xs", 's', int16_t(-7)) + zfield("lz", "lower", 'z') + zfield("XZ", "text") +
                            field("XL", 'l', int32_t(0)).substr(0, 3) +  // unknown type: no value
                            field("YI", 'i', int32_t(-40)) + field("ya", 'a', 'Q') +
                            field("YF", 'f', 1.5f);
    auto b = record_with_aux(aux);
    EXPECT_DOUBLE_EQ(bam_aux2d(bam_aux_get(b.get(), "XD")), 2.5);
    EXPECT_EQ(bam_aux2i(bam_aux_get(b.get(), "YI")), -40);
    EXPECT_EQ(bam_aux2i(bam_aux_get(b.get(), "xs")), -7);
    EXPECT_EQ(bam_aux_get(b.get(), "lz")[0], 'z');
    EXPECT_STREQ(bam_aux2Z(bam_aux_get(b.get(), "XZ")), "text");
    EXPECT_FLOAT_EQ(bam_aux2f(bam_aux_get(b.get(), "YF")), 1.5f);
    EXPECT_EQ(bam_aux_get(b.get(), "ya")[0], 'a');
    EXPECT_EQ(bam_aux_get(b.get(), "yi"), nullptr);  // tags match case exactly
    EXPECT_EQ(bam_aux2i(nullptr), 0);
    EXPECT_EQ(bam_aux2Z(bam_aux_get(b.get(), "YI")), nullptr);
    EXPECT_EQ(bam_aux2A(bam_aux_get(b.get(), "XZ")), 0);
}

// "XZZabc" is a 'Z' field with no NUL, and the array keeps only 10 of its 12 bytes. Both stop the
// walk, so lookups beyond them fail and listing finds only AA.
TEST(BamAux, WalksStopAtTheBlockEnd) {
    // A string without NUL and an array whose count runs past the block.
    for (const std::string& tail : {std::string("XZZabc"), int16_array("XB", {1, 2}).substr(0, 10)}) {
        auto b = record_with_aux(field("AA", 'C', uint8_t(1)) + tail);
        EXPECT_EQ(bam_aux_get(b.get(), "ZZ"), nullptr);
        std::vector<uint8_t*> fields;
        bam_aux_list(b.get(), fields);
        EXPECT_EQ(fields.size(), 1u);
    }
}

// Changing XS from 'S' (2 bytes) to 'i' (4 bytes) grows data_len by 2. 'C' and 'S' fields print as
// 'i'. A new tag is appended at the end, and replacing ZZ keeps its place.
TEST(BamAux, UpdateAppendDeleteKeepNeighbours) {
    auto b = record_with_aux(field("AA", 'C', uint8_t(1)) + field("XS", 'S', uint16_t(300)) +
                             zfield("ZZ", "tail"));
    const int dataLen = b->data_len;
    const int32_t v = -100000;
    ASSERT_EQ(bam_aux_update(b.get(), "XS", 'i', 4, reinterpret_cast<const uint8_t*>(&v)), 0);
    EXPECT_EQ(b->data_len, dataLen + 2);
    EXPECT_EQ(aux_text(b.get()), "AA:i:1 XS:i:-100000 ZZ:Z:tail");

    const char z[] = "hello";
    ASSERT_EQ(bam_aux_update(b.get(), "NW", 'Z', 6, reinterpret_cast<const uint8_t*>(z)), 0);
    EXPECT_EQ(aux_text(b.get()), "AA:i:1 XS:i:-100000 ZZ:Z:tail NW:Z:hello");

    ASSERT_EQ(bam_aux_update(b.get(), "ZZ", 'A', 1, reinterpret_cast<const uint8_t*>("q")), 0);
    EXPECT_EQ(aux_text(b.get()), "AA:i:1 XS:i:-100000 ZZ:A:q NW:Z:hello");

    bam_aux_del(b.get(), bam_aux_get(b.get(), "XS"));
    EXPECT_EQ(aux_text(b.get()), "AA:i:1 ZZ:A:q NW:Z:hello");
    // After the delete, AA and ZZ:A take 3 + 1 bytes each and NW:Z:hello 3 + 6, 17 in all.
    // data_len still equals the aux offset plus aux_len, so the aux block stays at the end of the
    // data.
    EXPECT_EQ(b->aux_len, 4 + 4 + 9);
    EXPECT_EQ(b->data_len, bam1_aux(b.get()) - b->data + b->aux_len);

    auto pg = record_with_aux(zfield("PG", "bwa") + field("NM", 'c', int8_t(-3)));
    // Removes the PG field; a second call with no PG left changes nothing.
    bam_strip_pg(pg.get());
    EXPECT_EQ(aux_text(pg.get()), "NM:i:-3");
    bam_strip_pg(pg.get());
    EXPECT_EQ(aux_text(pg.get()), "NM:i:-3");
}

// The return value is the text's length, the same from the bounded and unbounded calls. Integer
// types print as 'i', with 0xfffffffe read as the signed value -2 and 'C' 200 kept at 200. Arrays
// print only "B:-", floats use six decimals, and the unknown type 'q' gives empty text and length
// 0.
TEST(BamAux, FieldText) {
    struct Case {
        std::string field;
        const char* text;
        int length;
    } cases[] = {
        {field("XI", 'I', uint32_t(0xfffffffe)), "XI:i:-2", 7},
        {field("XC", 'C', uint8_t(200)), "XC:i:200", 8},
        {int16_array("XB", {1, 2, 3}), "XB:B:-", 6},
        {field("XA", 'A', 'z'), "XA:A:z", 6},
        {field("XF", 'f', 0.25f), "XF:f:0.250000", 13},
        {field("XD", 'd', -1.0), "XD:d:-1.000000", 14},
        {zfield("XH", "1AE3", 'H'), "XH:H:1AE3", 9},
        {field("XQ", 'q', int32_t(1)), "", 0},
    };
    for (const Case& c : cases) {
        char buf[64];
        const auto* f = reinterpret_cast<const uint8_t*>(c.field.data());
        EXPECT_EQ(bam_aux_format(buf, sizeof buf, f), c.length) << c.text;
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(bam_aux_format_unbounded(buf, f), c.length);
    }
    char small[5];
    const std::string z = zfield("XZ", "long text");
    // A 5-byte buffer holds "XZ:Z" and its NUL; the value is cut off, and the result is the 4
    // characters written, not the full length.
    EXPECT_EQ(bam_aux_format(small, sizeof small, reinterpret_cast<const uint8_t*>(z.data())), 4);
    EXPECT_STREQ(small, "XZ:Z");
}

// Trimming 2 bases from the front and 1 from the end turns the 7-character BI into "CDEF" and the
// 3-character BD into an empty string. The result is a new block released with std::free, and its
// size goes to outSize.
TEST(BamAux, TrimBiBd) {
    std::string block = field("NM", 'C', uint8_t(1)) + zfield("BI", "ABCDEFG") +
                        field("XS", 's', int16_t(5)) + zfield("BD", "abc");
    int outSize = -1;
    uint8_t* out = bam_aux_trim_bi_bd(reinterpret_cast<uint8_t*>(block.data()),
                                      static_cast<int>(block.size()), &outSize, 2, 1);
    ASSERT_NE(out, reinterpret_cast<uint8_t*>(block.data()));
    const std::string expect = field("NM", 'C', uint8_t(1)) + zfield("BI", "CDEF") +
                               field("XS", 's', int16_t(5)) + zfield("BD", "");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outSize), expect);
    std::free(out);

    std::string plain = field("NM", 'C', uint8_t(1));
    outSize = -1;
    // With no BI or BD field the input pointer comes back unchanged and outSize is not written, so
    // it stays -1.
    EXPECT_EQ(bam_aux_trim_bi_bd(reinterpret_cast<uint8_t*>(plain.data()), 4, &outSize, 2, 1),
              reinterpret_cast<uint8_t*>(plain.data()));
    EXPECT_EQ(outSize, -1);
}

// Tag "X" takes two bytes, 'X' and the literal's NUL, so t() skips them and points at the type
// byte. A null pointer sorts before any value. Integers compare by difference (5 - 9 = -4),
// strings of types 'Z' and 'H' compare as text, and 'A' values by character ('C' - 'A' = 2).
TEST(BamAux, ValueOrder) {
    const std::string i5 = field("X", 'C', uint8_t(5)), s9 = field("X", 's', int16_t(9));
    const std::string f1 = field("X", 'f', 1.0f), f2 = field("X", 'f', 2.0f);
    const std::string za = zfield("X", "a"), zb = zfield("X", "b", 'H');
    const std::string aA = field("X", 'A', 'A'), aC = field("X", 'A', 'C');
    auto t = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()) + 2; };
    EXPECT_EQ(bam_aux_value_cmp(nullptr, nullptr), 0);
    EXPECT_LT(bam_aux_value_cmp(nullptr, t(i5)), 0);
    EXPECT_EQ(bam_aux_value_cmp(t(i5), t(s9)), -4);
    EXPECT_EQ(bam_aux_value_cmp(t(f1), t(f2)), 0);  // floats never order
    EXPECT_LT(bam_aux_value_cmp(t(za), t(zb)), 0);
    EXPECT_EQ(bam_aux_value_cmp(t(aC), t(aA)), 2);
    EXPECT_EQ(bam_aux_value_cmp(t(za), t(i5)), 4);  // class 5 against class 1
}

// Five bases pack into 3 bytes. Decoding with true yields the reverse complement "NACGT", and
// encoding "AACGT" with true stores "ACGTT". N has code 15, so the odd last byte is 0xf0. Lower
// and upper case encode alike, '.' encodes like N, and '=' encodes as 0.
TEST(BamBases, EncodeDecode) {
    uint8_t packed[4];
    bam_seq_encode(5, packed, "ACGTN", false);
    char out[6] = {};
    bam_seq_decode(5, packed, out, true);
    EXPECT_STREQ(out, "NACGT");
    bam_seq_decode(5, packed, out, false);
    EXPECT_STREQ(out, "ACGTN");
    EXPECT_EQ(packed[2], 0xf0);  // a last odd base takes the high nibble

    uint8_t lower[2], upper[2];
    bam_seq_encode(4, lower, "acgt", false);
    bam_seq_encode(4, upper, "ACGT", false);
    EXPECT_EQ(std::memcmp(lower, upper, 2), 0);
    EXPECT_EQ(kBaseCode[static_cast<int>('.')], 15);
    EXPECT_EQ(kBaseCode[static_cast<int>('=')], 0);
    EXPECT_EQ(kBaseCodeComplement[static_cast<int>('m')], kBaseCode[static_cast<int>('K')]);

    uint8_t rc[3];
    bam_seq_encode(5, rc, "AACGT", true);
    bam_seq_decode(5, rc, out, false);
    EXPECT_STREQ(out, "ACGTT");
}

// Letters run from the highest shown bit down to bit 0, with '-' for clear bits. In these cases
// flags below 0x10000 give 12 letters and larger flags give 23, which fit the 24-byte buffer with
// its NUL.
TEST(BamFlags, Letters) {
    struct Case {
        uint32_t flag;
        const char* letters;
    } cases[] = {
        {0x10, "-------r----"},
        {0x63, "-----1R---Pp"},
        {0x20000, "-----M-----------------"},
        {0x7f0fff, "zNC0nMb----Sdqs21RrUuPp"},
    };
    for (const Case& c : cases) {
        char buf[24];
        bam_flag2letters(c.flag, buf);
        EXPECT_STREQ(buf, c.letters);
    }
}

// The table goes to stderr (fd 2), where CaptureFd collects it. The plain table stops at the 0x800
// row. The extended table adds rows up to 0x400000, two heading lines plus nineteen flag rows.
TEST(BamFlags, TableText) {
    test::CaptureFd err(2);
    printReadFlagBits(false);
    std::string plain = err.finish();
    EXPECT_EQ(plain.rfind("-------------------------\nabbr\tflag\tdescr\np\t0x1\tpaired\n", 0), 0u);
    EXPECT_NE(plain.find("S\t0x800\tSupplementary\n"), std::string::npos);
    EXPECT_EQ(plain.find("badmate"), std::string::npos);

    test::CaptureFd err2(2);
    printReadFlagBits(true);
    const std::string ext = err2.finish();
    EXPECT_NE(ext.find("S\t0x800\tSupplementary\nb\t0x10000\tbadmate\n"), std::string::npos);
    EXPECT_NE(ext.find("z\t0x400000\tzeroreflen\n"), std::string::npos);
    EXPECT_EQ(std::count(ext.begin(), ext.end(), '\n'), 2 + 19);
}

// a, swapped and otherPg differ only in aux order or in the PG value. At level 4 with PG listed,
// neither difference counts. At level 4 with no list, the PG value counts, and at level 2 the aux
// order counts.
TEST(BamCompare, Levels) {
    const std::string nm = field("NM", 'C', uint8_t(1)), pg = zfield("PG", "x");
    auto a = record_with_aux(nm + pg);
    auto swapped = record_with_aux(pg + nm);
    auto otherPg = record_with_aux(nm + zfield("PG", "y"));
    const std::vector<std::string> pgOnly{"PG"};
    const std::vector<std::string> nmOnly{"NM"};

    EXPECT_EQ(bam_compare(a.get(), swapped.get(), 4, &pgOnly, nullptr, false, 0), 0);
    EXPECT_EQ(bam_compare(a.get(), otherPg.get(), 4, &pgOnly, nullptr, false, 0), 0);
    EXPECT_NE(bam_compare(a.get(), otherPg.get(), 4, nullptr, nullptr, false, 0), 0);
    EXPECT_NE(bam_compare(a.get(), swapped.get(), 2, nullptr, nullptr, false, 0), 0);
    EXPECT_EQ(bam_compare(a.get(), otherPg.get(), 2, &nmOnly, nullptr, false, 0), 0);
    EXPECT_LT(bam_compare(a.get(), otherPg.get(), 3, &pgOnly, nullptr, false, 0), 0);

    // Float values never make these records differ at levels 2 to 4, matching bam_aux_value_cmp's
    // treatment of floats.
    auto f1 = record_with_aux(field("XF", 'f', 1.0f));
    auto f2 = record_with_aux(field("XF", 'f', 2.0f));
    const std::vector<std::string> xf{"XF"};
    for (int level = 2; level <= 3; ++level)
        EXPECT_EQ(bam_compare(f1.get(), f2.get(), level, &xf, nullptr, false, 0), 0);
    EXPECT_EQ(bam_compare(f1.get(), f2.get(), 4, &pgOnly, nullptr, false, 0), 0);

    // Qualities, normalised CIGARs, and the core result.
    RecordFields s;
    // x and y share name, sequence and core fields but differ in CIGAR text and qualities (30
    // against 20). Level 1 sees a difference while the core result written to core is 0.
    s.cigar = "2M2=";
    s.seq = "ACGT";
    s.qual = std::string(4, 30);
    auto x = make_record(s);
    s.cigar = "4M";
    s.qual = std::string(4, 20);
    auto y = make_record(s);
    int core = 99;
    EXPECT_NE(bam_compare(x.get(), y.get(), 1, nullptr, &core, false, 0), 0);
    EXPECT_EQ(core, 0);
    EXPECT_NE(bam_compare(x.get(), y.get(), 1, nullptr, nullptr, false, 0x40000000), 0);
    EXPECT_EQ(bam_compare(x.get(), y.get(), 1, nullptr, nullptr, false, int(0xC0000000u)), 0);
    EXPECT_EQ(bam_compare(x.get(), y.get(), 0, nullptr, nullptr, false, 0), 0);
}

// The 2-character BI is shorter than the 4-base read. The error names the tag, the file that holds
// the bad record ("second") and the read name, and swapping the records at level 3 also throws.
TEST(BamCompare, CorruptBiBdThrows) {
    // A BI string shorter than the read whose field ends the record's data.
    auto shortBi = record_with_aux(zfield("BI", "AB"), "readA");
    auto good = record_with_aux(zfield("BI", "ABCD"), "readA");
    const std::vector<std::string> bi{"BI"};
    EXPECT_EQ(bam_compare(good.get(), good.get(), 2, &bi, nullptr, false, 0), 0);
    try {
        bam_compare(good.get(), shortBi.get(), 2, &bi, nullptr, false, 0);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: Corrupted aux data for tag BI in the second bam file, read name readA\n");
    }
    EXPECT_THROW(bam_compare(shortBi.get(), good.get(), 3, &bi, nullptr, false, 0), RuntimeError);
}

// Mode 0 prints a space-separated summary with 1-based positions (pos 99 prints 100, mpos 199
// prints 200). Mode 1 prints SAM columns with a same-contig mate shown as "=" and qualities offset
// by 33, so 0 prints '!'. Mode 2 adds aux fields, prints INVALID_TID for an mtid past the two
// names, and appends a note for the set bin.
TEST(BamText, FormatModes) {
    const char* names[] = {"chr1", "chr2"};
    RecordFields s;
    s.name = "q1";
    s.flag = 0x63;
    s.tid = 1;
    s.pos = 99;
    s.mapq = 42;
    s.cigar = "2S3M";
    s.mtid = 1;
    s.mpos = 199;
    s.isize = 150;
    s.seq = "ACGTA";
    s.qual = std::string("\x00\x01\x02\x03\x04", 5);
    s.aux = field("NM", 'C', uint8_t(2));
    auto b = make_record(s);
    char buf[512];
    bam_format_sam(b.get(), buf, sizeof buf, 0, names, 2);
    EXPECT_STREQ(buf, "chr2 100 103 99 q1 42 chr2 200 150");
    bam_format_sam(b.get(), buf, sizeof buf, 1, names, 2);
    EXPECT_STREQ(buf, "q1\t99\tchr2\t100\t42\t2S3M\t=\t200\t150\tACGTA\t!\"#$%");
    b->core.bin = 1;
    b->core.mtid = 5;
    bam_format_sam(b.get(), buf, sizeof buf, 2, names, 2);
    EXPECT_STREQ(buf, "q1\t99\tchr2\t100\t42\t2S3M\tINVALID_TID\t200\t150\tACGTA\t!\"#$%\tNM:i:2\tbin=1(!)");
    // An 8-byte buffer receives 7 characters and the NUL, and the return value is the 7 written.
    EXPECT_EQ(bam_format_sam(b.get(), buf, 8, 1, names, 2), 7);
    EXPECT_STREQ(buf, "q1\t99\tc");

    // With 2049 bases, the CIGAR, sequence and quality columns print as "...". The tid -1 prints
    // "*", and the mate now prints its contig name because it no longer matches tid.
    s.seq = std::string(2049, 'A');
    s.cigar = "2049M";
    s.qual.clear();
    s.tid = -1;
    auto longRead = make_record(s);
    bam_format_sam(longRead.get(), buf, sizeof buf, 1, names, 2);
    EXPECT_STREQ(buf, "q1\t99\t*\t100\t42\t...\tchr2\t200\t150\t...\t...");

    // The return value is the header line's length, 44 characters here.
    EXPECT_EQ(bam_format_sam_header(buf, false), 44);
    EXPECT_STREQ(buf, "#tid pos end flag qname qual mtid mpos isize");
    bam_format_sam_header(buf, true);
    EXPECT_STREQ(buf, "#qname flag tid pos qual cigar mtid mpos isize bases quals");
}

// After the swap, XS 0x0102 reads as 0x0201 and XI 0x01020304 as 0x04030201. The CIGAR word for
// 4M, 4 << 4 = 0x40, becomes 0x40000000, whose length field is 0x40000000 >> 4. Swapping again
// with the other flag value restores every byte.
TEST(BamText, SwapDataRoundTrip) {
    // Swapped data is only walked up to the first array, whose count is then foreign.
    auto b = record_with_aux(field("XS", 's', int16_t(0x0102)) + zfield("XZ", "ab") +
                             field("XI", 'i', int32_t(0x01020304)) + int16_array("XB", {0x0304, 5}) +
                             field("XD", 'd', 1.0));
    const std::string before(reinterpret_cast<char*>(b->data), b->data_len);
    bam_swap_data(b.get(), false);
    EXPECT_EQ(bam_aux2i(bam_aux_get(b.get(), "XS")), 0x0201);
    EXPECT_EQ(bam_aux2i(bam_aux_get(b.get(), "XI")), 0x04030201);
    EXPECT_EQ(cigar_oplen(bam1_cigar(b.get())[0]), 0x40000000u >> 4);  // 4M = 0x40, byte-reversed
    bam_swap_data(b.get(), true);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), b->data_len), before);
}

}  // namespace
}  // namespace talvoren
