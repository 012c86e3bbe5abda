// Text of VCF data lines.
#include "readdata/vcf_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "readdata/iohandle_memory.h"

namespace talvoren {
namespace {

// Writes the record into an in-memory handle and returns every byte written. A write error fails
// the current test through EXPECT_EQ, but whatever text was produced is still returned, so the
// caller's comparison also reports it.
std::string lineOf(const VariantContext& vc, const std::vector<std::string>& samples = {}) {
    MallocIOHandle out;
    vc.write(&out, samples);
    EXPECT_EQ(out.error(), 0);
    return std::string(out.data(), out.length());
}

// Builds an Allele that points at the given text rather than copying it, with its strlen as the
// length and the third member zero. The text must outlive the allele, which string literals do.
Allele allele(const char* bases) { return {bases, static_cast<int32_t>(strlen(bases)), 0}; }

// Each case fills a fresh VariantContext and compares the whole line. The first case shows the
// defaults: CHROM ".", POS 0 printed as 1, an empty REF, and "." for ALT, QUAL, FILTER and INFO.
// In the second case pos 99 comes out as 100.
TEST(VariantContext, WritesEightColumns) {
    // A one-byte allele whose code has no symbolic text; the expected line carries that raw byte
    // in the ALT column.
    static const char kCode5[] = {5};
    const struct {
        const char* what;
        std::function<void(VariantContext&)> fill;
        const char* line;
    } cases[] = {
        {"new record", [](VariantContext&) {}, ".\t1\t.\t\t.\t.\t.\t.\n"},
        {"pos, id, chrom",
         [](VariantContext& v) { v.chrom = "chr2"; v.pos = 99; v.id = "rs1"; },
         "chr2\t100\trs1\t\t.\t.\t.\t.\n"},
        {"REF upper-cased", [](VariantContext& v) { v.ref = allele("acgtn"); },
         ".\t1\t.\tACGTN\t.\t.\t.\t.\n"},
        {"REF non-ACGT is N", [](VariantContext& v) { v.ref = allele("ACRT*"); },
         ".\t1\t.\tACNTN\t.\t.\t.\t.\n"},
        {"ALT symbolic", [](VariantContext& v) { v.alts = {nonRefAllele}; },
         ".\t1\t.\t\t<NON_REF>\t.\t.\t.\n"},
        {"ALT raw and star",
         [](VariantContext& v) { v.alts = {allele("a"), starAllele, {symbolicAlleleCode("<*:DEL>", 7), 1, 0}}; },
         ".\t1\t.\t\ta,*,<*:DEL>\t.\t.\t.\n"},
        {"ALT code without text prints its byte",
         [](VariantContext& v) { v.alts = {{kCode5, 1, 0}}; },
         ".\t1\t.\t\t\x05\t.\t.\t.\n"},
        {"QUAL 30", [](VariantContext& v) { v.qual = 30; }, ".\t1\t.\t\t.\t30.00\t.\t.\n"},
        {"QUAL rounds", [](VariantContext& v) { v.qual = 0.004; }, ".\t1\t.\t\t.\t0.00\t.\t.\n"},
        {"QUAL wide", [](VariantContext& v) { v.qual = 1234.567; }, ".\t1\t.\t\t.\t1234.57\t.\t.\n"},
        {"QUAL negative", [](VariantContext& v) { v.qual = -1; }, ".\t1\t.\t\t.\t-1.00\t.\t.\n"},
        {"FILTER sorted",
         [](VariantContext& v) { v.filters = {"LowQual", "DP"}; },
         ".\t1\t.\t\t.\t.\tDP;LowQual\t.\n"},
        {"INFO sorted, flags, lists",
         [](VariantContext& v) {
             // The keys are added out of order and come out sorted as AC, AF, DB, DP, MQ. A double
             // prints with two decimals (60.00), the format string gives AF=0.500, and the two AC
             // calls join as "1,2".
             v.addInfo("MQ", 60.0);
             v.addInfo("DP", 12);
             v.addInfo("AF", "%.3f", 0.5);
             v.setInfoFlag("DB", true);
             v.addInfo("AC", 1L);
             v.addInfo("AC", size_t(2));
         },
         ".\t1\t.\t\t.\t.\t.\tAC=1,2;AF=0.500;DB;DP=12;MQ=60.00\n"},
        {"flag drops values",
         [](VariantContext& v) {
             // A flag set on a key that already holds a value prints as the bare key. Setting Y
             // true and then false leaves nothing of Y.
             v.addInfo("X", 1);
             v.setInfoFlag("X", true);
             v.setInfoFlag("Y", true);
             v.setInfoFlag("Y", false);
         },
         ".\t1\t.\t\t.\t.\t.\tX\n"},
    };
    // SCOPED_TRACE puts the case name on every failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VariantContext vc;
        c.fill(vc);
        EXPECT_EQ(lineOf(vc), c.line);
    }
}

// Three samples are passed to write, so FORMAT and three sample columns follow INFO even when no
// FORMAT value was added.
TEST(VariantContext, WritesSampleColumns) {
    const std::vector<std::string> samples = {"S1", "S2", "S3"};
    const struct {
        const char* what;
        std::function<void(VariantContext&)> fill;
        const char* columns;  // FORMAT and the sample columns
    } cases[] = {
        {"no FORMAT values", [](VariantContext&) {}, "GT\t./.\t./.\t./."},
        {"GT first, others byte-wise",
         [](VariantContext& v) {
             // Each value is its own key name. Only S1 has values, so S2 and S3 are one "./."
             // each, and GT leads while AD, DP, GQ and PL follow in byte order.
             for (const char* k : {"PL", "GT", "AD", "DP", "GQ"}) v.addFormat("S1", k, "%s", k);
         },
         "GT:AD:DP:GQ:PL\tGT:AD:DP:GQ:PL\t./.\t./."},
        {"absent sample is one ./.",
         [](VariantContext& v) {
             // S2 has no entry and prints a single "./.". S3 has only GT, so its DP and GQ print
             // as ".".
             v.addFormat("S1", "GT", "0/1");
             v.addFormat("S1", "DP", 7);
             v.addFormat("S1", "GQ", 30);
             v.addFormat("S3", "GT", "1/1");
         },
         "GT:DP:GQ\t0/1:7:30\t./.\t1/1:.:."},
        {"missing GT prints ./., other keys .",
         [](VariantContext& v) {
             // S2 has no GT, so "./." stands in its place. AD, added twice, joins as "4,5".
             v.addFormat("S1", "GT", "0/1");
             v.addFormat("S1", "DP", 7);
             v.addFormat("S2", "DP", 9);
             v.addFormat("S2", "AD", 4);
             v.addFormat("S2", "AD", 5);
         },
         "GT:AD:DP\t0/1:.:7\t./.:4,5:9\t./."},
        {"first key without GT",
         [](VariantContext& v) {
             // With no GT anywhere, the first key, AD, still takes "./." when it is missing, while
             // later missing keys take ".". S3's AD value of 1.5 prints as 1.50.
             v.addFormat("S1", "DP", 7);
             v.addFormat("S2", "GQ", 3);
             v.addFormat("S3", "AD", 1.5);
         },
         "AD:DP:GQ\t./.:7:.\t./.:.:3\t1.50:.:."},
        {"a key with no values counts as absent",
         [](VariantContext& v) {
             // operator[] creates an empty value list for S2's GT and an empty key map for S3.
             // Both print "./.", and GT stays the only FORMAT key.
             v.addFormat("S1", "GT", "0/0");
             v.format["S2"]["GT"];
             v.format["S3"];
         },
         "GT\t0/0\t./.\t./."},
    };
    // CHROM is set before fill so that every expected line can share the fixed "c" prefix.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VariantContext vc;
        vc.chrom = "c";
        c.fill(vc);
        EXPECT_EQ(lineOf(vc, samples), std::string("c\t1\t.\t\t.\t.\t.\t.\t") + c.columns + "\n");
    }
}

// The INFO and FORMAT values are just over one MiB each.
TEST(VariantContext, LongValuesAreWrittenWhole) {
    // Far beyond any formatting buffer: values of a megabyte and more.
    const std::string big((1 << 20) + 100, 'x');
    VariantContext vc;
    vc.addInfo("BIG", "%s", big.c_str());
    vc.addFormat("S", "LONG", "%s;%d", big.c_str(), 7);
    // With %.2f, 1e300 prints as a number of about 300 digits, which is why the expected text is
    // built in a 400-byte buffer.
    vc.qual = 1e300;
    std::string line = lineOf(vc, {"S"});
    EXPECT_NE(line.find("\tBIG=" + big + "\tLONG\t" + big + ";7\n"), std::string::npos);
    char qual[400];
    snprintf(qual, sizeof qual, "\t%.2f\t", 1e300);
    EXPECT_NE(line.find(qual), std::string::npos);
}

// Every field is set before clear, so the expected line shows which fields survive: only REF.
TEST(VariantContext, ClearKeepsRefAndResetsQual) {
    VariantContext vc;
    vc.ref = allele("A");
    vc.alts = {allele("G")};
    vc.chrom = "c";
    vc.pos = 5;
    vc.end = 6;
    vc.qual = 3;
    vc.id = "x";
    vc.filters.insert("PASS");
    vc.addInfo("DP", 1);
    vc.addFormat("S", "GT", "0/1");
    vc.clear();
    // After clear, QUAL prints as "." because it is NaN.
    EXPECT_EQ(lineOf(vc), ".\t1\t.\tA\t.\t.\t.\t.\n");
    EXPECT_TRUE(std::isnan(vc.qual));
    EXPECT_EQ(vc.end, 0);
}

// symbolicAlleleCode takes the text and its length and returns a pointer to the code byte.
TEST(VariantContext, SymbolicAlleles) {
    EXPECT_EQ(alleleString(nonRefAllele), "<NON_REF>");
    EXPECT_EQ(alleleString({symbolicAlleleCode("<*:DEL>", 7), 1, 0}), "<*:DEL>");
    EXPECT_EQ(alleleString(allele("ACG")), "ACG");
    EXPECT_EQ(alleleString(emptyAllele), "");
    // Unknown texts and prefixes map to the zero code.
    EXPECT_EQ(*symbolicAlleleCode("<DEL>", 5), 0);
    EXPECT_EQ(*symbolicAlleleCode("<NON_REF", 8), 0);
    EXPECT_EQ(*symbolicAlleleCode("<NON_REF>", 9), 14);
}

}  // namespace
}  // namespace talvoren
