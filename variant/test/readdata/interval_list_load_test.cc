// Interval files: format detection and the BED, "@SQ"-style, VCF and plain loaders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/interval_list.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Every region as "contig:start-end[:name][:-]" (0-based, end exclusive), in list order.
std::string regionsOf(const IntervalList& list) {
    std::string out;
    for (size_t i = 0; i < list.contigs.size(); ++i) {
        for (const auto& t : list.targets[i]) {
            if (!out.empty()) out += " ";
            out += std::string(t.contig) + ":" + std::to_string(t.start) + "-" + std::to_string(t.end);
            if (!t.name.empty()) out += ":" + t.name;
            if (t.reverse) out += ":-";
        }
    }
    return out;
}

const std::string kVcfHead =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n##contig=<ID=chr2>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
const std::string kPicardHead =
    "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\tM5:abc\n@CO\tany\n";

// formats is a bit mask of the formats loaded: 1 for a plain list, 2 for Picard, 4 for BED and 8
// for VCF, as the cases show. It is 0 here when the load fails.
struct FileCase {
    const char* what;
    std::string text;
    bool ok;
    int formats;
    std::string regions;
    const char* message;  // expected on standard error ("" for nothing in particular)
};

TEST(IntervalListLoad, LoadsEachFormat) {
    const std::string longName(1500, 'n');
    const FileCase cases[] = {
        {"plain list", "chr1\t100\n# comment\n\nchr2:5-10 other\nHLA-A*01:01:01:01:100-200\r\n:5\n", true, 1,
         "chr1:0-4294967295 chr2:4-10 HLA-A*01:01:01:01:99-200", ""},
        {"plain list, bad string", "chr1:5-10\nchr1:0-5\nchr2\n", false, 0, "chr1:4-10",
         "Failed to parse interval string chr1:0-5 at line 2\n"},
        {"empty file", "", true, 0, "", ""},
        {"only comments", "#x\n@y\n\n", true, 0, "", ""},
        {"BED", "browser x\ntrack name=y\n#c\nchr1\t0\t100\nchr1 0x10  020 nm\nchr2\t5\t5\textra\tcols\n", true, 4,
         "chr1:0-100 chr1:16-16:nm chr2:5-5:extra", ""},
        {"BED name across pieces", "chr1\t1\t2\t" + longName + "\nchr1\t3\t4\tb\n", true, 4,
         "chr1:1-2:" + longName + " chr1:3-4:b", ""},
        {"BED start above end", "chr1\t100\t50\n", false, 0, "", "chromStart > chromEnd at line 1\n"},
        {"BED bad numbers", "chr1\t1\t2\nchr1\t-1\t5\nchr1\tabc\t5\nchr1\t1\t4294967296\nchr1\t9\n", false, 0,
         "chr1:1-2", "Invalid chromStart value -1 at line 2\n"},
        {"BED too few fields", "chr1\t1\t2\nchr1\t9\n", false, 0, "chr1:1-2", "Failed to parse line 2\n"},
        {"Picard", kPicardHead + "#c\nchr1\t100\t200\t+\ttarget1\nchr2\t1\t600\t-\tt2\n", true, 2,
         "chr1:99-200:target1 chr2:0-600:t2:-", "Warning: target out of bound at line 7\n"},
        {"Picard four columns", kPicardHead + "chr1\t100\t200\t+\n", false, 0, "",
         "5 tab separated columns expected, got 4 at line 5\n"},
        {"Picard unknown contig", kPicardHead + "chr3\t1\t2\t+\tx\n", false, 0, "",
         "Cannot find contig chr3 at line 5\n"},
        {"Picard bad strand", kPicardHead + "chr1\t1\t2\t.\tx\n", false, 0, "", "Invalid strand flag . at line 5\n"},
        {"Picard empty interval", kPicardHead + "chr1\t10\t9\t+\tx\n", false, 0, "",
         "Invalid interval [10,9] at line 5\n"},
        {"Picard position 0", kPicardHead + "chr1\t0\t9\t+\tx\n", false, 0, "", "Invalid interval [0,9] at line 5\n"},
        {"Picard missing SN", "@HD\tVN:1\n@SQ\tLN:5\nchr1\t1\t2\t+\tx\n", false, 0, "",
         "Missing SN in @SQ header at line 2\n"},
        {"Picard missing LN", "@HD\tVN:1\n@SQ\tSN:c\n", false, 0, "", "Missing LN in @SQ header at line 2\n"},
        {"Picard inconsistent LN", "@HD\tVN:1\n@SQ\tSN:c\tLN:5\n@SQ\tSN:c\tLN:6\nc\t1\t2\t+\tx\n", false, 0, "",
         "Inconsistent LN in @SQ header at line 3\n"},
        {"VCF", kVcfHead + "chr1\t100\t.\tACG\tA\t.\t.\t.\nchr1\t200\t.\tA\t<DEL>\t.\t.\tSVTYPE=DEL;END=500\n"
                "chr3\t5\t.\tA\tG\t.\t.\tXEND=9;END=7\tGT\n",
         true, 8, "chr1:99-102 chr1:199-500 chr3:4-7", ""},
        {"VCF END before POS", kVcfHead + "chr1\t100\t.\tA\tG\t.\t.\tEND=50\n", false, 0, "",
         "Invalid END value 50 < 100 at line 5\n"},
        {"VCF empty POS", kVcfHead + "chr1\t\t.\tA\tG\n", false, 0, "", "Invalid POS value '' at line 5 of "},
        {"VCF bad POS", kVcfHead + "chr1\t12x\t.\tA\tG\n", false, 0, "", "Invalid POS value '12x' at line 5 of "},
        {"VCF too few columns", kVcfHead + "chr1\t5\t.\n", false, 0, "", "Too few columns at line 5\n"},
        {"VCF contig without ID", "##fileformat=VCFv4.2\n##contig=<length=5>\nchr1\t1\t.\tA\n", false, 0, "",
         "Missing ID in contig header at line 2\n"},
        {"VCF inconsistent length", kVcfHead + "##contig=<ID=chr1,length=999>\nchr1\t1\t.\tA\n", false, 0, "",
         "Inconsistent length in contig header at line 5\n"},
    };
    // Every case rewrites the same file, and each uses a fresh list.
    test::TempDir dir;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file("list");
        test::write_file(path, c.text);
        IntervalList list;
        test::CaptureFd err(2);
        EXPECT_EQ(list.load(path.c_str()), c.ok);
        std::string printed = err.finish();
        // An empty expected message is found in any output.
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        EXPECT_EQ(list.formats, c.formats);
        EXPECT_EQ(regionsOf(list), c.regions);
    }
}

TEST(IntervalListLoad, HeaderLengthsAndFailureMessages) {
    test::TempDir dir;
    std::string picard = dir.file("targets.interval_list");
    test::write_file(picard, kPicardHead + "chr2\t1\t600\t-\tt2\n");
    IntervalList list;
    test::CaptureFd err(2);
    ASSERT_TRUE(list.load(picard.c_str()));
    EXPECT_EQ(list.contigs[0].length, 1000u);
    EXPECT_EQ(list.contigs[1].length, 500u);
    std::vector<Contig> ref = {{"chr1", 0, 1000}, {"chr2", 0, 501}};
    // Loading the Picard file recorded chr2's length as 500, so a reference giving chr2 as 501
    // yields -1.
    EXPECT_EQ(list.checkContigs(ref), -1);

    std::string vcf = dir.file("calls.vcf");
    test::write_file(vcf, kVcfHead + "chr2\t7\t.\tAC\tA\n");
    // The VCF loads into the same list. Formats accumulate as 2|8 and chr2 ends with two targets,
    // one from each file. Its header has no length for chr2, which keeps 500.
    ASSERT_TRUE(list.load(vcf.c_str()));
    EXPECT_EQ(list.formats, 2 | 8);
    EXPECT_EQ(list.contigs[0].length, 1000u);  // agrees with the VCF header
    EXPECT_EQ(list.targetCount, 2u);
    std::map<std::string, std::vector<IntervalList::Target>> targets;
    ASSERT_TRUE(list.getTargets(targets));
    EXPECT_EQ(targets["chr2"].size(), 2u);

    std::string bed = dir.file("bad.bed");
    std::string text;
    // Eleven bad lines, to show that reading stops after the tenth error.
    for (int i = 0; i < 11; ++i) text += "chr1\tx\t5\n";
    test::write_file(bed, text);
    EXPECT_FALSE(list.load(bed.c_str()));
    EXPECT_FALSE(list.load(dir.file("missing.bed").c_str()));
    std::string printed = err.finish();
    // Reading stops at the tenth error.
    EXPECT_NE(printed.find("Invalid chromStart value x at line 10\n"), std::string::npos);
    EXPECT_EQ(printed.find("at line 11"), std::string::npos);
    EXPECT_NE(printed.find("Failed to load BED file " + bed + "\n"), std::string::npos);
    EXPECT_NE(printed.find("Failed to open file " + dir.file("missing.bed") + ": "), std::string::npos);
    // Failed loads leave the format bits from the earlier successful loads unchanged.
    EXPECT_EQ(list.formats, 2 | 8);
}

// Compressed inputs are read through BGZF.
TEST(IntervalListLoad, ReadsCompressedFiles) {
    test::TempDir dir;
    const struct {
        const char* name;
        std::string text;
        const char* regions;
    } cases[] = {
        {"t.bed", "chr1\t0\t100\tx\nchr2\t5\t9\n", "chr1:0-100:x chr2:5-9"},
        {"t.vcf", kVcfHead + "chr1\t100\t.\tACG\tA\n", "chr1:99-102"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(c.name);
        test::write_file(path, c.text);
        // With -f, bgzip overwrites any existing output and replaces the file with path plus
        // ".gz". The format is still detected through the compression.
        auto r = test::run_command({"/usr/bin/bgzip", "-f", path});
        ASSERT_EQ(r.status, 0) << r.err;
        IntervalList list;
        ASSERT_TRUE(list.load((path + ".gz").c_str()));
        EXPECT_EQ(regionsOf(list), c.regions);
    }
}

}  // namespace
}  // namespace talvoren
