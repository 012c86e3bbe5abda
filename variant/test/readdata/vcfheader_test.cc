// VCF headers: reading, writing in the fixed order, lookups and merging.
#include "readdata/vcfheader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/gq_block.h"
#include "readdata/iohandle_memory.h"
#include "readdata/vcf_record.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// The eight fixed column names without FORMAT; each case appends FORMAT and samples as needed.
const char kColumns[] = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";

// Writes the header to a growing memory handle, checks that the write succeeded, and returns the
// bytes.
std::string textOf(const VCFHeader& h) {
    MallocIOHandle out;
    EXPECT_TRUE(h.write(&out));
    return std::string(out.data(), out.length());
}

TEST(VCFHeader, ReadsAndWritesInFixedOrder) {
    // The input mixes CRLF endings, a trailing tab, interleaved sections, a line without '=', a
    // line with one hash and a 5000-character meta line.
    const std::string in =
        "##fileformat=VCFv4.1\r\n"
        "##source=caller\r\n"
        "##INFO=<ID=MQ,Number=1,Type=Float,Description=\"Mapping quality\">\n"
        "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
        "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth, total\">\t\r\n"
        "##contig=<ID=chr1,length=1000,assembly=b37>\n"
        "##FILTER=<ID=LowQual,Description=\"Low\">\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##contig=<ID=chr2,length=500>\n"
        "##ALT=<ID=NON_REF,Description=\"Any\">\n"
        "##noequals\n"
        "#comment with one hash\n"
        "##" + std::string(5000, 'z') + "\n" +
        "##reference=file:///ref.fa\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\r\n"
        "chr1\t5\t.\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\n";
    MemoryIOHandle h(in.data(), in.size());
    VCFHeader hdr;
    ASSERT_TRUE(hdr.read(&h));
    // CR is dropped from meta lines but kept on the column line, so the last sample is "S2\r" and
    // the line is written back with \r\n.
    EXPECT_EQ(hdr.samples, (std::vector<std::string>{"S1", "S2\r"}));
    // fileformat is not kept in meta, and neither the single-hash line nor the 5000-character line
    // appears in it.
    EXPECT_EQ(hdr.meta, (std::vector<std::string>{"source=caller", "noequals", "reference=file:///ref.fa"}));
    // The input is left at the first data line.
    char rest[8];
    ASSERT_EQ(h.read(rest, 5), 5);
    EXPECT_EQ(std::string(rest, 5), "chr1\t");

    // The description's comma splits it into two pieces, written back joined.
    size_t cursor = 0;
    const VCFHeader::Item* dp = hdr.findItem("INFO", "DP", cursor);
    ASSERT_NE(dp, nullptr);
    EXPECT_EQ(dp->fields, (std::vector<std::string>{"Number=1", "Type=Integer",
                                                    "Description=\"Depth", " total\""}));
    const char *number, *type, *description;
    ASSERT_TRUE(hdr.getInfo("DP", number, type, description));
    EXPECT_STREQ(number, "1");
    EXPECT_STREQ(type, "Integer");
    // getInfo returns only the first piece of the split description.
    EXPECT_STREQ(description, "\"Depth");
    EXPECT_FALSE(hdr.getInfo("GT", number, type, description));
    // A failed lookup sets the outputs to null.
    EXPECT_EQ(number, nullptr);
    ASSERT_TRUE(hdr.getFormat("GT", number, type, description));
    EXPECT_STREQ(description, "\"Genotype\"");

    // fileformat is written as VCFv4.2, then the sections by name (ALT, FILTER, FORMAT, INFO,
    // contig). INFO is sorted by ID, so DP comes before MQ, while FILTER keeps its input order.
    // Meta lines follow in input order.
    EXPECT_EQ(textOf(hdr),
              "##fileformat=VCFv4.2\n"
              "##ALT=<ID=NON_REF,Description=\"Any\">\n"
              "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
              "##FILTER=<ID=LowQual,Description=\"Low\">\n"
              "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
              "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth, total\">\n"
              "##INFO=<ID=MQ,Number=1,Type=Float,Description=\"Mapping quality\">\n"
              "##contig=<ID=chr1,length=1000,assembly=b37>\n"
              "##contig=<ID=chr2,length=500>\n"
              "##source=caller\n"
              "##noequals\n"
              "##reference=file:///ref.fa\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\r\n");

    // Contigs are grouped by their assembly field, and those without one fall under the empty key.
    auto contigs = hdr.getContigs();
    ASSERT_EQ(contigs.size(), 2u);
    ASSERT_EQ(contigs["b37"].size(), 1u);
    EXPECT_STREQ(contigs["b37"][0].name, "chr1");
    EXPECT_EQ(contigs["b37"][0].length, 1000u);
    ASSERT_EQ(contigs[""].size(), 1u);
    EXPECT_STREQ(contigs[""][0].name, "chr2");
    EXPECT_EQ(contigs[""][0].length, 500u);
}

TEST(VCFHeader, ResultOfIncompleteHeaders) {
    const struct {
        const char* what;
        std::string text;
        bool result;
        size_t samples;
        const char* next;  // what the input is left at; null: not checked
    } cases[] = {
        {"no FORMAT column", "##fileformat=VCFv4.2\n##INFO=<ID=A,Number=1>\n##x=y\n" + std::string(kColumns) +
             "\nchr1\t1\n", false, 0, "chr1\t1\n"},
        {"no fileformat line", "##x=y\n" + std::string(kColumns) + "\tFORMAT\tS\n", false, 1, ""},
        {"ends in the header", "##fileformat=VCFv4.2\n##x=y\n", false, 0, ""},
        {"column line cut short",
         "##fileformat=VCFv4.2\n" + std::string(kColumns) + "\tFORMAT\tS1\tS2", true, 1, ""},
        {"sample name longer than the buffer",
         "##fileformat=VCFv4.2\n" + std::string(kColumns) + "\tFORMAT\tS1\t" + std::string(5000, 's') + "\n",
         false, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryIOHandle h(c.text.data(), c.text.size());
        VCFHeader hdr;
        EXPECT_EQ(hdr.read(&h), c.result);
        EXPECT_EQ(hdr.samples.size(), c.samples);
        if (!c.next) continue;  // a failed read leaves the input anywhere
        char rest[64];
        ssize_t n = h.read(rest, sizeof rest);
        ASSERT_GE(n, 0);
        EXPECT_EQ(std::string(rest, n), c.next);
    }

    // The no-FORMAT header still has its content.
    MemoryIOHandle h(cases[0].text.data(), cases[0].text.size());
    VCFHeader hdr;
    hdr.read(&h);
    EXPECT_EQ(hdr.sections["INFO"].size(), 1u);
    EXPECT_EQ(hdr.meta, std::vector<std::string>{"x=y"});
}

TEST(VCFHeader, ReadsSampleLinesLongerThanTheBuffer) {
    std::string text = "##fileformat=VCFv4.2\n" + std::string(kColumns) + "\tFORMAT";
    std::vector<std::string> names;
    // The names are distinct (multiples of 7919), and together they make a column line of about
    // 18000 bytes.
    for (int i = 0; i < 1500; ++i) {
        names.push_back("sample_" + std::to_string(i * 7919));
        text += "\t" + names.back();
    }
    text += "\n";
    MemoryIOHandle h(text.data(), text.size());
    VCFHeader hdr;
    ASSERT_TRUE(hdr.read(&h));
    EXPECT_EQ(hdr.samples, names);
}

TEST(VCFHeader, AddRemoveAndFind) {
    VCFHeader hdr;
    const std::string twoDP =
        "##fileformat=VCFv4.2\n"
        "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"first\">\n"
        "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"second\">\n"
        "##a=1\n##b=2\n##a=3\n##ab=4\n" +
        std::string(kColumns) + "\tFORMAT\tS\n";
    MemoryIOHandle h(twoDP.data(), twoDP.size());
    ASSERT_TRUE(hdr.read(&h));
    // addInfo replaces only the first DP item, in place, with the new Number, Type and
    // Description; the second DP stays.
    hdr.addInfo("DP", "A", "Float", "\"replaced\"");
    ASSERT_EQ(hdr.sections["INFO"].size(), 2u);
    EXPECT_EQ(hdr.sections["INFO"][0].fields[2], "Description=\"replaced\"");
    EXPECT_EQ(hdr.sections["INFO"][1].fields[2], "Description=\"second\"");

    size_t cursor = 0;
    std::vector<std::string> values;
    while (const char* v = hdr.findMeta("a", cursor)) values.push_back(v);
    EXPECT_EQ(values, (std::vector<std::string>{"1", "3"}));
    cursor = 1;
    // With a null key it returns the whole entry at the cursor, "b=2" at index 1, and moves the
    // cursor to 2.
    EXPECT_STREQ(hdr.findMeta(nullptr, cursor), "b=2");
    EXPECT_EQ(cursor, 2u);

    // Every "a=" entry goes, but "ab=4" stays.
    hdr.removeMeta("a");
    EXPECT_EQ(hdr.meta, (std::vector<std::string>{"b=2", "ab=4"}));

    // INFO and FORMAT are written sorted by ID, FILTER in its own order.
    VCFHeader out;
    for (const char* id : {"MQ", "AF", "DP"}) out.addInfo(id, "1", "Float", "\"x\"");
    for (const char* id : {"z", "a"}) out.addItem("FILTER", id, "Description", "\"f\"", nullptr);
    // XX does not appear in the written header below, while AD, GT and PL get their standard
    // definitions.
    for (const char* id : {"PL", "GT", "XX", "AD"}) out.addStandardFormat(id);
    // The DP added above with Type Float stays as it is.
    out.addStandardInfo("DP");
    // A length of 3000000000 is written in full, without wrapping to a negative or smaller value.
    std::vector<Contig> contigs = {{"chr1", 0, 3000000000u}, {"chr2", 0, 10}};
    out.setContigs(contigs, "hg38");
    out.addSample("S");
    EXPECT_EQ(textOf(out),
              "##fileformat=VCFv4.2\n"
              "##FILTER=<ID=z,Description=\"f\">\n"
              "##FILTER=<ID=a,Description=\"f\">\n"
              "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and alt alleles in the order listed\">\n"
              "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
              "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"The phred-scaled genotype likelihoods rounded to the closest integer\">\n"
              "##INFO=<ID=AF,Number=1,Type=Float,Description=\"x\">\n"
              "##INFO=<ID=DP,Number=1,Type=Float,Description=\"x\">\n"
              "##INFO=<ID=MQ,Number=1,Type=Float,Description=\"x\">\n"
              "##contig=<ID=chr1,length=3000000000,assembly=hg38>\n"
              "##contig=<ID=chr2,length=10,assembly=hg38>\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n");

    out.removeInfo("DP");
    // Removing an unknown ID or from an unknown section does nothing, and a null ID removes the
    // whole FILTER section.
    out.removeFormat("NONE");
    out.removeItem("FILTER", nullptr);
    out.removeItem("NOSECTION", "x");
    EXPECT_EQ(out.sections.count("FILTER"), 0u);
    EXPECT_EQ(out.sections["INFO"].size(), 2u);
    cursor = 0;
    EXPECT_EQ(out.findItem("NOSECTION", nullptr, cursor), nullptr);
    // Items are kept in insertion order (MQ, AF after DP's removal); sorting happens only on
    // write. So the first INFO item is MQ, and the cursor then lies past it.
    const VCFHeader::Item* a = out.findItem("INFO", nullptr, cursor);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id, "MQ");
    EXPECT_EQ(out.findItem("INFO", "MQ", cursor), nullptr);

    std::vector<std::string> list;
    addKeyValue(list, "k", "v");
    EXPECT_EQ(list, std::vector<std::string>{"k=v"});
}

TEST(VCFHeader, MergeAndUniquify) {
    VCFHeader out, in;
    out.setContigs({{"chr1", 0, 100}}, nullptr);
    out.addInfo("DP", "1", "Integer", "\"mine\"");
    out.addSample("A");
    out.addSample("B");
    out.meta.push_back("source=x");
    in.setContigs({{"chr1", 0, 999}}, nullptr);
    in.addInfo("DP", "1", "Integer", "\"theirs\"");
    in.addInfo("AF", "A", "Float", "\"af\"");
    in.addSample("A");
    in.meta = {"source=x", "source=y"};

    std::vector<int> index;
    ASSERT_TRUE(out.merge(in, index));
    // index holds each incoming sample's column in the output: in's A goes to column 2, even
    // though an A already exists.
    EXPECT_EQ(index, std::vector<int>{2});
    EXPECT_EQ(out.samples, (std::vector<std::string>{"A", "B", "A"}));
    // Meta entries already present are not added again.
    EXPECT_EQ(out.meta, (std::vector<std::string>{"source=x", "source=y"}));
    const char *n, *t, *d;
    ASSERT_TRUE(out.getInfo("DP", n, t, d));
    EXPECT_STREQ(d, "\"mine\"");
    EXPECT_TRUE(out.getInfo("AF", n, t, d));
    // Where both headers define an item or a contig, the output keeps its own (DP "mine", chr1
    // length 100).
    EXPECT_EQ(out.getContigs()[""][0].length, 100u);

    EXPECT_TRUE(out.uniquifySamples());
    EXPECT_EQ(out.samples, (std::vector<std::string>{"A", "B", "A:1"}));
    // The first call returns true because it renamed a sample; the second returns false because
    // nothing changed.
    EXPECT_FALSE(out.uniquifySamples());

    // A contig the output lacks stops the merge.
    VCFHeader extra;
    extra.setContigs({{"chr1", 0, 100}, {"chr9", 0, 5}}, nullptr);
    // A contig missing from the output makes merge fail.
    EXPECT_FALSE(out.merge(extra, index));

    // New names never collide with names already in the list.
    const struct {
        std::vector<std::string> in, out;
    } cases[] = {
        {{"A", "A", "A:1"}, {"A", "A:2", "A:1"}},
        {{"A", "A:1", "A", "A"}, {"A", "A:1", "A:2", "A:3"}},
        {{"x", "y", "x", "y", "x"}, {"x", "y", "x:1", "y:1", "x:2"}},
    };
    for (const auto& c : cases) {
        VCFHeader u;
        u.samples = c.in;
        EXPECT_TRUE(u.uniquifySamples());
        EXPECT_EQ(u.samples, c.out);
    }
}

// A header and records of our own, checked by bcftools.
TEST(VCFHeader, OurFilesAreAcceptedByBcftools) {
    test::TempDir dir;
    VCFHeader hdr;
    hdr.setContigs({{"chr1", 0, 1000}, {"chr2", 0, 500}}, "b37");
    hdr.addInfo("DP", "1", "Integer", "\"Read depth\"");
    hdr.addInfo("END", "1", "Integer", "\"End of the block\"");
    hdr.addInfo("DB", "0", "Flag", "\"In the database\"");
    for (const char* id : {"GT", "DP", "GQ", "PL", "AD"}) hdr.addStandardFormat(id);
    hdr.addFormat("MIN_DP", "1", "Integer", "\"Minimum depth\"");
    hdr.addItem("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
    hdr.addItem("ALT", "NON_REF", "Description", "\"Any other allele\"", nullptr);
    hdr.meta.push_back("source=unit test");
    hdr.addSample("S1");
    hdr.addSample("S2");

    MallocIOHandle out;
    ASSERT_TRUE(hdr.write(&out));
    VariantContext vc;
    vc.chrom = "chr1";
    // pos is zero-based and is written as POS 10; the lowercase ref "a" comes out as "A".
    vc.pos = 9;
    vc.ref = {"a", 1, 0};
    vc.alts = {{"G", 1, 0}, nonRefAllele};
    vc.qual = 45.5;
    vc.addInfo("DP", 20);
    vc.setInfoFlag("DB", true);
    vc.addFormat("S1", "GT", "0/1");
    vc.addFormat("S1", "DP", 20);
    // Three AD calls build the list 10,10,0 for S1.
    vc.addFormat("S1", "AD", 10);
    vc.addFormat("S1", "AD", 10);
    vc.addFormat("S1", "AD", 0);
    vc.addFormat("S2", "DP", 3);
    vc.filters.insert("LowQual");
    vc.write(&out, hdr.samples);
    GQBlock block;
    block.bandLow = 20;
    block.bandHigh = 30;
    block.start = 100;
    // The block for S2 becomes POS 101 with END 103. Its expected MIN_DP of 10 equals the smallest
    // of the DPs, and S1 gets ./. in that record.
    block.end = 103;
    block.refBases = {'A', 'A', 'C'};
    block.DPs = {10, 10, 12};
    block.GQs = {25, 25, 27};
    block.minPL = {0, 60, 900};
    VariantContext(block, "chr2", "S2").write(&out, hdr.samples);
    std::string path = dir.file("ours.vcf");
    test::write_file(path, std::string(out.data(), out.length()));

    // bcftools must parse the file with no stderr output at all, not just exit with status 0.
    auto r = test::run_command({"/usr/bin/bcftools", "query", "-f",
                                "%CHROM %POS %REF %ALT %QUAL %FILTER %INFO/DP %INFO/END[ %GT:%DP:%MIN_DP]\\n", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "chr1 10 A G,<NON_REF> 45.5 LowQual 20 . 0/1:20:. ./.:3:.\n"
              "chr2 101 A <NON_REF> . . . 103 ./.:.:. 0/0:10:10\n");

    // A full re-encode by bcftools must also succeed without messages.
    r = test::run_command({"/usr/bin/bcftools", "view", "-Ov", "-o", dir.file("copy.vcf"), path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // Compressed: the header is read through BGZF and the input is left at
    // the first record.
    r = test::run_command({"/usr/bin/bgzip", "-k", path});
    ASSERT_EQ(r.status, 0) << r.err;
    {
        std::unique_ptr<IOHandle> gz(IOHandle::createAutoBGZF((path + ".gz").c_str(), "r"));
        ASSERT_TRUE(gz);
        VCFHeader fromGz;
        ASSERT_TRUE(fromGz.read(gz.get()));
        EXPECT_EQ(textOf(fromGz), textOf(hdr));
        char first[6];
        ASSERT_EQ(gz->read(first, 6), 6);
        // The compressed input is left at the first record, which begins with "chr1\t1" (POS 10).
        EXPECT_EQ(std::string(first, 6), "chr1\t1");
    }

    // And bcftools' own header comes back in the fixed order.
    r = test::run_command({"/usr/bin/bcftools", "view", "-h", path});
    ASSERT_EQ(r.status, 0) << r.err;
    MemoryIOHandle theirs(r.out.data(), r.out.size());
    VCFHeader back;
    ASSERT_TRUE(back.read(&theirs));
    std::string expected = textOf(hdr);
    // bcftools adds its PASS filter first and its own command lines last.
    expected.insert(expected.find("##FILTER=<ID=LowQual"),
                    "##FILTER=<ID=PASS,Description=\"All filters passed\">\n");
    std::string added;
    for (const std::string& m : back.meta)
        if (m.rfind("bcftools_", 0) == 0) added += "##" + m + "\n";
    EXPECT_FALSE(added.empty());
    expected.insert(expected.find("#CHROM"), added);
    EXPECT_EQ(textOf(back), expected);
}

}  // namespace
}  // namespace talvoren
