/*
 * Checks BAM reading and writing through BAMImpl, BGZFHandle and BAMHandle. It copies files record
 * by record and compares them with samtools view, and it covers header and record fields, the
 * cached record end, checkRecord, error codes and messages for malformed or truncated input,
 * writing edge cases, and what BAMHandle::openFile accepts. Inputs are SAM text converted by
 * sam_to_bam, or RawBam bytes written through a BGZF stream so any field can be malformed. Reading
 * always goes open, readHeader, then bam_read1 until it returns 0 at the end or -1 on error, after
 * which error() and errmsg() describe the failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/exception.h"
#include "readdata/BamHandle.h"
#include "readdata/bam_fixture.h"
#include "readdata/bamimpl.h"
#include "readdata/bgzfhandle.h"
#include "readdata/record_fixture.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using test::samtools;

// Six records: a mate pair with every aux type, including four B-array subtypes, a CIGAR with S,
// I, D and P, an N skip, an unmapped read placed on chrM, and two unplaced reads, the last without
// sequence or qualities.
const char kRoundTripSam[] =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:5000\n"
    "@SQ\tSN:chrM\tLN:16569\tM5:c68f52674c9fb33aef52dcf399755519\n"
    "@RG\tID:g1\tSM:s1\tPL:ILLUMINA\n"
    "@PG\tID:bwa\tPN:bwa\tVN:0.7\tCL:bwa mem ref.fa r.fq\n"
    "@CO\tfree text comment\n"
    "a1\t99\tchr1\t100\t60\t10M\t=\t200\t110\tACGTACGTAC\tIIIIIIIIII\tRG:Z:g1\tNM:i:0\tXA:A:q"
    "\tXB:B:s,1,-2,3\tXF:f:1.5\tXH:H:1AE3\tXC:B:C,1,255\tXI:B:i,-100000,7\tXG:B:f,0.5,2\n"
    "a2\t147\tchr1\t200\t60\t5S3M2I1M1D2M2P3M\t=\t100\t-110\tACGTACGTACGTACGT\t*\tRG:Z:g1\n"
    "a3\t0\tchrM\t1\t0\t5M100N5M\t*\t0\t0\tAAAAACCCCC\t##########\tRG:Z:g1\tXD:i:-5\tXS:i:70000\n"
    "a4\t4\tchrM\t1\t0\t*\t*\t0\t0\tNNNN\t!!!!\tRG:Z:g1\n"
    "u1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:g1\n"
    "u2\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\n";

// Reads every record of `in` and writes it to `out` through our handles.
int copy_bam(const std::string& in, const std::string& out, const char* mode = "w") {
    // Each write() returns data_len + 36: the record data plus its 4-byte length word and 32-byte
    // fixed part.
    BAMImpl src(in.c_str());
    src.open("r");
    EXPECT_EQ(src.readHeader(), 0) << src.errmsg();
    BAMImpl dst(out.c_str());
    dst.open(mode);
    dst.setHeader(src.header);
    EXPECT_EQ(dst.writeHeader(), 0);
    bam1_t* b = nullptr;
    int n = 0, r;
    // bam_read1 fills b starting from nullptr and returns a positive value per record, so one
    // bam_destroy1 after the loop frees it.
    while ((r = src.bam_read1(b)) > 0) {
        EXPECT_EQ(dst.write(b), b->data_len + 36);
        ++n;
    }
    EXPECT_EQ(r, 0) << src.errmsg();
    bam_destroy1(b);
    EXPECT_EQ(dst.close(), 0);
    return n;
}

// Both copies, with mode "w" and "w0", must give samtools view -h --no-PG text identical to the
// input's, so header and records survive unchanged.
TEST(BamFile, RoundTripEqualsSamtoolsView) {
    test::TempDir dir;
    struct Case {
        std::string sam;
        int records;
    } cases[] = {{kRoundTripSam, 6}, {test::generated_sam(3000, 7), 3007}};
    for (const Case& c : cases) {
        const std::string in = dir.file("in.bam"), out = dir.file("out.bam");
        test::sam_to_bam(c.sam, in);
        EXPECT_EQ(copy_bam(in, out), c.records);
        EXPECT_EQ(samtools({"view", "-h", "--no-PG", out}), samtools({"view", "-h", "--no-PG", in}));
        EXPECT_EQ(copy_bam(in, out, "w0"), c.records);
        EXPECT_EQ(samtools({"view", "-h", "--no-PG", out}), samtools({"view", "-h", "--no-PG", in}));
    }
}

TEST(BamFile, RecordFieldsAndCachedEnd) {
    test::TempDir dir;
    const std::string in = dir.file("in.bam");
    test::sam_to_bam(kRoundTripSam, in);
    BAMImpl h(in.c_str());
    h.open("r");
    ASSERT_EQ(h.readHeader(), 0);
    ASSERT_EQ(h.header->target_count, 2);
    EXPECT_STREQ(h.header->target_names[1], "chrM");
    EXPECT_EQ(h.header->target_lens[1], 16569u);
    EXPECT_EQ(std::string(h.header->text, h.header->text_len).substr(0, 26), "@HD\tVN:1.6\tSO:coordinate\n@");
    bam1_t* b = nullptr;
    // end is the 0-based position plus the reference span. a1 gives 99 + 10 = 109; a2 gives 199 +
    // 10, counting 3M, 1M, 1D, 2M and 3M; a3 gives 0 + 110 for 5M100N5M. The unmapped a4 at 0 with
    // no CIGAR gives 1, and the unplaced reads give 0.
    const uint32_t ends[] = {109, 209, 110, 1, 0, 0};
    for (uint32_t end : ends) {
        ASSERT_GT(h.bam_read1(b), 0);
        EXPECT_EQ(b->end, end) << bam1_qname(b);
        EXPECT_TRUE(h.checkRecord(b));
    }
    EXPECT_EQ(h.bam_read1(b), 0);
    // Records that do not fit the header fail the check.
    const struct {
        int32_t tid, mtid;
        uint8_t nameLen;
    } bad[] = {{2, -1, 3}, {-2, -1, 3}, {0, 2, 3}, {0, -1, 2}};
    for (const auto& c : bad) {
        test::RecordFields s;
        s.name = "ab";
        auto r = test::make_record(s);
        r->core.tid = c.tid;
        r->core.mtid = c.mtid;
        r->core.qname_len = c.nameLen;  // 2: the NUL is not the name's last byte
        EXPECT_FALSE(h.checkRecord(r.get())) << c.tid << " " << c.mtid << " " << int(c.nameLen);
    }
    bam_destroy1(b);
}

// Raw BAM content written through a BGZF stream, so records can be malformed.
struct RawBam {
    std::string bytes;
    void i32(int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }
    void raw(const std::string& s) { bytes += s; }
    void header(const std::string& magic = std::string("BAM\1", 4)) {
        raw(magic);
        i32(4);
        raw("@CO\n");
        i32(2);
        for (const char* n : {"c1", "c2"}) {
            i32(3);
            raw(std::string(n, 3));
            i32(1000);
        }
    }
    // A record of a 2-character name, one CIGAR operation and 4 bases.
    void record(int32_t tid = 0, uint8_t nameLen = 3, uint16_t nCigar = 1, int32_t seqLen = 4,
                int32_t blockDelta = 0, const std::string& name = std::string("r1\0", 3)) {
        // The data is a 3-byte name, one 4-byte CIGAR operation, 2 bytes of packed bases and 4
        // quality bytes, 13 bytes in all. blockDelta makes the declared block size differ from the
        // bytes that follow, so +20 claims data the file lacks and -13 leaves no room for any
        // data.
        const int32_t data = 3 + 4 + 2 + 4;
        i32(32 + data + blockDelta);
        i32(tid);
        i32(10);
        i32(int32_t(4681u << 16 | 30u << 8 | nameLen));
        i32(int32_t(uint32_t(0) << 16 | nCigar));
        i32(seqLen);
        i32(-1);
        i32(-1);
        i32(0);
        raw(name);
        // One CIGAR operation of length 4 (4 << 4).
        i32(int32_t(4u << 4));
        raw(std::string("\x12\x48", 2));
        raw(std::string(4, 30));
    }
    void write(const std::string& path) const {
        BGZFHandle out(IOHandle::create(path.c_str(), "w"), -1);
        ASSERT_EQ(out.write(bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ASSERT_EQ(out.close(), 0);
    }
};

TEST(BamFile, MalformedInputErrors) {
    struct Case {
        const char* what;
        RawBam bam;
        int headerResult;  // readHeader's result
        int records;       // records read before the failure
        int code;          // 0: clean end of file
        const char* text;
    };
    std::vector<Case> cases;
    // Each case builds its bytes through a lambda, so one table lists both the input and the
    // expected result.
    auto add = [&](const char* what, auto build, int headerResult, int records, int code, const char* text) {
        Case c{what, {}, headerResult, records, code, text};
        build(c.bam);
        cases.push_back(c);
    };
    add("header only", [](RawBam& b) { b.header(); }, 0, 0, 0, "");
    add("wrong magic", [](RawBam& b) { b.header(std::string("BAM\2", 4)); }, -1, 0, 32, "Invalid BAM header");
    add("short magic", [](RawBam& b) { b.raw("BA"); }, -1, 0, 32, "Invalid BAM header");
    add("negative text length", [](RawBam& b) { b.raw(std::string("BAM\1", 4)); b.i32(-5); }, -1, 0, 32,
        "Invalid BAM header");
    add("text length past the file", [](RawBam& b) { b.raw(std::string("BAM\1", 4)); b.i32(0x7fffffff); b.raw("@HD"); },
        -1, 0, 32, "Invalid BAM header");
    add("contig count past the file",
        [](RawBam& b) { b.raw(std::string("BAM\1", 4)); b.i32(0); b.i32(0x7fffffff); b.i32(3); b.raw(std::string("c1\0", 3)); b.i32(5); },
        -1, 0, 32, "Invalid BAM header");
    add("name length past the file",
        [](RawBam& b) { b.raw(std::string("BAM\1", 4)); b.i32(0); b.i32(1); b.i32(0x7ffffff0); b.raw("c1"); }, -1, 0, 32,
        "Invalid BAM header");
    // One full record, then a length word of 45 (32 + 13, a real record's size) followed by only 4
    // bytes.
    add("record cut in its fixed part", [](RawBam& b) { b.header(); b.record(); b.i32(45); b.i32(0); }, 0, 1, 64,
        "corrupted or truncated");
    add("partial length word", [](RawBam& b) { b.header(); b.raw("\x2d\x00"); }, 0, 0, 64, "corrupted or truncated");
    add("record cut in its data", [](RawBam& b) { b.header(); b.record(0, 3, 1, 4, 20); }, 0, 0, 64,
        "corrupted or truncated");
    add("block size too small", [](RawBam& b) { b.header(); b.record(0, 3, 1, 4, -13); }, 0, 0, 64,
        "corrupted or truncated");
    add("CIGAR longer than the block", [](RawBam& b) { b.header(); b.record(0, 3, 400); }, 0, 0, 64,
        "corrupted or truncated");
    add("sequence longer than the block", [](RawBam& b) { b.header(); b.record(0, 3, 1, 400000); }, 0, 0, 64,
        "corrupted or truncated");
    add("negative sequence length", [](RawBam& b) { b.header(); b.record(0, 3, 1, -2); }, 0, 0, 64,
        "corrupted or truncated");
    add("name without NUL", [](RawBam& b) { b.header(); b.record(0, 3, 1, 4, 0, "r12"); }, 0, 0, 64,
        "corrupted or truncated");
    // A 1-byte name is 2 bytes shorter than "r1\0", so blockDelta -2 keeps the block size
    // consistent and only the empty name is at fault.
    add("empty name", [](RawBam& b) { b.header(); b.record(0, 1, 1, 4, -2, std::string("\0", 1)); }, 0, 0, 256,
        "empty query name");
    add("contig number out of range", [](RawBam& b) { b.header(); b.record(); b.record(2); }, 0, 1, 128,
        "out of bound tid");
    add("contig number below -1", [](RawBam& b) { b.header(); b.record(-3); }, 0, 0, 128, "out of bound tid");

    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("raw.bam");
        c.bam.write(path);
        BAMImpl h(path.c_str());
        h.open("r");
        ASSERT_EQ(h.readHeader(), c.headerResult);
        if (c.headerResult < 0) {
            EXPECT_EQ(h.error(), c.code);
            EXPECT_STREQ(h.errmsg(), c.text);
            continue;
        }
        // The dup reads the same file after skipHeader instead of readHeader; it must count the
        // same records and stop with the same error.
        std::unique_ptr<BAMHandle> twin(h.dup());
        for (BAMHandle* reader : {static_cast<BAMHandle*>(&h), twin.get()}) {
            if (reader == twin.get()) reader->skipHeader();
            bam1_t* b = nullptr;
            int records = 0, r;
            test::CaptureFd err(2);
            while ((r = reader->bam_read1(b)) > 0) ++records;
            const std::string stderrText = err.finish();
            bam_destroy1(b);
            EXPECT_EQ(records, c.records);
            if (c.code == 0) {
                EXPECT_EQ(r, 0);
                continue;
            }
            EXPECT_EQ(r, -1);
            EXPECT_EQ(reader->error(), c.code);
            EXPECT_STREQ(reader->errmsg(), c.text);
            // A bad tid also writes a message naming the read, the tid and the path to stderr.
            if (c.code == 128) {
                EXPECT_EQ(stderrText, "Error: Corrupt bam: read r1 has out of bound tid " +
                                          std::string(c.records ? "2" : "-3") + " in bam file " + path + "\n");
            }
        }
    }
}

TEST(BamFile, TruncatedCompressedFile) {
    test::TempDir dir;
    const std::string full = dir.file("full.bam"), cut = dir.file("cut.bam");
    test::sam_to_bam(test::generated_sam(3000, 3), full);
    std::string bytes = test::read_file(full);
    // Cutting the compressed file in half leaves the header and some records readable before -1
    // with code 64.
    test::write_file(cut, bytes.substr(0, bytes.size() / 2));
    BAMImpl h(cut.c_str());
    h.open("r");
    ASSERT_EQ(h.readHeader(), 0);
    bam1_t* b = nullptr;
    int r, n = 0;
    while ((r = h.bam_read1(b)) > 0) ++n;
    bam_destroy1(b);
    EXPECT_EQ(r, -1);
    EXPECT_GT(n, 0);
    EXPECT_EQ(h.error(), 64);
    EXPECT_STREQ(h.errmsg(), "corrupted or truncated");
}

TEST(BamFile, WritingEdgeCases) {
    test::TempDir dir;
    const std::string path = dir.file("w.bam");
    bam_header_t* hdr = bam_header_init();
    // A one-byte zeroed text and no contigs, so the written header is the 12 bytes checked below.
    hdr->text = static_cast<char*>(calloc(1, 1));
    {
        BAMImpl out(path.c_str());
        out.open("w");
        out.setHeader(hdr);
        ASSERT_EQ(out.writeHeader(), 0);
        const int64_t before = out.tell();
        test::RecordFields s;
        s.seq = "ACGT";
        s.tid = -1;
        s.pos = -1;
        s.flag = BAM_FUNMAP;
        s.mapq = 0;
        auto good = test::make_record(s);
        auto unnamed = test::make_record(s);
        // A qname_len of 1 leaves only the NUL. The write is refused with code 256, and tell()
        // shows nothing was written.
        unnamed->core.qname_len = 1;
        EXPECT_EQ(out.write(unnamed.get()), -1);
        EXPECT_EQ(out.error(), 256);
        EXPECT_STREQ(out.errmsg(), "output empty query name");
        EXPECT_EQ(out.tell(), before);
        EXPECT_EQ(out.write(good.get()), good->data_len + 36);
        ASSERT_EQ(out.close(), 0);
    }
    // The header is freed only after the writer's scope has ended.
    bam_header_destroy(hdr);
    free(hdr);
    // Magic, l_text 0, n_ref 0, then the record.
    BGZFHandle in(IOHandle::create(path.c_str(), "r"), -1);
    char head[12];
    ASSERT_EQ(in.read(head, 12), 12);
    EXPECT_EQ(std::string(head, 12), std::string("BAM\1\0\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(samtools({"view", path}), "r1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\n");
}

TEST(BamFile, OpenFileRefusesCramAndMissingIndex) {
    test::TempDir dir;
    const std::string cram = dir.file("x.cram"), bam = dir.file("x.bam");
    // The file is refused by its content, "CRAM" at the start, with InvalidArgument; openStream
    // refuses a "cram" format the same way.
    test::write_file(cram, std::string("CRAM\3\0", 6) + std::string(40, '\0'));
    try {
        delete BAMHandle::openFile(cram.c_str(), nullptr, false);
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), "Error: " + cram + ": CRAM input is not supported yet\n");
    }
    const char* cramFormat = "cram";
    EXPECT_THROW(BAMHandle::openStream(nullptr, "x", &cramFormat, nullptr, false), InvalidArgument);

    test::sam_to_bam(kRoundTripSam, bam);
    try {
        // Passing true requires an index next to the file, and a missing x.bai throws
        // InvalidArgument.
        delete BAMHandle::openFile(bam.c_str(), nullptr, true);
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), "Error: Failed to load index file " + dir.file("x.bai") +
                                             ", No such file or directory");
    }
    // A missing input file throws RuntimeError rather than InvalidArgument.
    EXPECT_THROW(BAMHandle::openFile(dir.file("missing.bam").c_str(), nullptr, false), RuntimeError);

    std::unique_ptr<BAMHandle> h(BAMHandle::openFile(bam.c_str(), nullptr, false));
    ASSERT_NE(h->getHeader(), nullptr);
    EXPECT_EQ(h->format, "BAM");
    // Opened without an index, the handle reads the header, but fetch() throws because no index is
    // loaded.
    std::unique_ptr<BAMHandle::FetchState> st(h->newFetchState());
    try {
        st->fetch(0, 0, 100, 0);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Error: Index not loaded for BAM file " + bam + "\n");
    }
}

}  // namespace
}  // namespace talvoren
