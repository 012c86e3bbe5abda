/*
 * Tests copyVcfWithIndex, which copies a VCF into a BGZF output with an index or indexes a file in
 * place. error_of runs the copy under the context name "algo" and turns any thrown Exception into
 * its message. The fixture gives each test its own temporary directory and a header whose contig
 * lines come from two assemblies. The tests check three things: a byte-exact copy whose index
 * answers region queries, including records whose END reaches past their REF; in-place indexing of
 * plain and BGZF inputs; and errors that name the failing line and leave no index behind.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>

#include "base/exception.h"
#include "readdata/vcf_test_util.h"
#include "readdata/vcfcache.h"
#include "readdata/vcfwriter_copy.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Returns "" on success so that tests can compare against the empty string. Only Exception is
// caught, so any other throw fails the test. A null `out` asks for in-place indexing, as the
// second half of the first test shows.
std::string error_of(const char* in, const char* out) {
    try {
        copyVcfWithIndex(VcfCopyContext{"algo", nullptr}, in, out);
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

class VcfCopyTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each test writes into a fresh directory.
    test::TempDir dir;
    // The second assembly's contig order differs from the first's.
    const std::string head =
        "##fileformat=VCFv4.2\n"
        "##contig=<ID=chr2,length=5000,assembly=b>\n"
        "##contig=<ID=chr1,length=9000,assembly=b>\n"
        "##contig=<ID=chrZ,length=10,assembly=a>\n"
        "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
};

TEST_F(VcfCopyTest, CopiesByteForByteAndIndexes) {
    std::string body;
    for (int pos = 1; pos < 4000; pos += 7)
        body += "chr2\t" + std::to_string(pos) + "\t.\tAC\tA\t.\t.\t" + (pos % 5 ? "." : "END=" + std::to_string(pos + 40)) +
                "\r\n";
    // A line longer than the reader's 1,023-byte steps whose END lies beyond them.
    body += "chr1\t100\tlong\tA\t<DEL>\t.\t.\tX=" + std::string(3000, 'x') + ";END=2000\n";
    // This record stays sorted because ordering goes by POS (2500 after 100), even though the
    // preceding record's END is 2000.
    body += "chr1\t2500\t.\tA\tC\t.\t.\t.\n";
    test::write_file(dir.file("in.vcf"), head + body);
    EXPECT_EQ(error_of(dir.file("in.vcf").c_str(), dir.file("out.vcf.gz").c_str()), "");
    EXPECT_EQ(test::vcfText(dir.file("out.vcf.gz")), head + body);
    // Contigs in the order of the assembly that names the first record's contig.
    EXPECT_EQ(test::shell("tabix -l " + dir.file("out.vcf.gz")), "chr2\nchr1\n");
    // The match at chr1:1500-1600 holds only if the index takes the record's span from END=2000
    // and not from its one-base REF.
    EXPECT_EQ(test::shell("tabix " + dir.file("out.vcf.gz") + " chr1:1500-1600 | cut -f3"), "long\n");
    // Only 2990 reaches 3021. 3018 (REF "AC") ends at 3019, 2955 ends at 2995, and 3025 starts
    // after 3021.
    EXPECT_EQ(test::shell("tabix " + dir.file("out.vcf.gz") + " chr2:3021-3021 | cut -f2"), "2990\n");

    // In place: a plain file gets a linear index, a BGZF file a tabix index.
    EXPECT_EQ(error_of(dir.file("in.vcf").c_str(), nullptr), "");
    // The in-place run on the plain file must have left "in.vcf.idx".
    EXPECT_EQ(access(dir.file("in.vcf.idx").c_str(), F_OK), 0);
    // VCFCache reads the plain file through that linear index and must return the long chr1 record
    // for 1500-1600.
    VCFCache plain(dir.file("in.vcf").c_str(), GenomeIndex::Param());
    plain.setContig("chr1");
    plain.advance(1500, 1600);
    std::vector<const VCFCache::Event*> events;
    plain.getEvents(1500, 1600, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_STREQ(events[0]->column(VCFCache::Event::kId), "long");
    test::shell("cp " + dir.file("out.vcf.gz") + " " + dir.file("copy.vcf.gz"));
    // The copy is already BGZF, so indexing it in place must give a tabix-queryable file.
    EXPECT_EQ(error_of(dir.file("copy.vcf.gz").c_str(), nullptr), "");
    EXPECT_EQ(test::shell("tabix " + dir.file("copy.vcf.gz") + " chr1:1500-1600 | cut -f3"), "long\n");
}

TEST_F(VcfCopyTest, HeaderOnlyInputKeepsItsHeader) {
    test::write_file(dir.file("h.vcf"), head);
    EXPECT_EQ(error_of(dir.file("h.vcf").c_str(), dir.file("h.vcf.gz").c_str()), "");
    EXPECT_EQ(test::vcfText(dir.file("h.vcf.gz")), head);
    // The output has no data lines, so the index lists no contigs.
    EXPECT_EQ(test::shell("tabix -l " + dir.file("h.vcf.gz")), "");
}

TEST_F(VcfCopyTest, RefusesBadInputWithTheLine) {
    const std::string in = dir.file("bad.vcf"), out = dir.file("bad.vcf.gz");
    const std::pair<std::string, std::string> cases[] = {
        {"chr1\t10\t.\tA\tC\nchr1\t5\t.\tA\tC\n", "algo: Input file " + in + " is not sorted at line 8 (chr1:5)"},
        {"chr1\t10\t.\tA\tC\nchr2\t5\t.\tA\tC\nchr1\t20\t.\tA\tC\n",
         "algo: Input file " + in + " is not sorted at line 9 (chr1:20)"},
        {"chr1\t10\t.\n", "algo: Too few fields at line 7"},
        {"chr1\t10\t.\tA\tC\nchr1\t11\t.\tA\tC", "algo: Truncated file " + in},
        {"chr1\t10\t.\tN\t<DEL>\t.\t.\tEND=abc\n", "algo: Invalid END value at line 7 of file " + in},
        {"chr1\t10\t.\tN\t<DEL>\t.\t.\tEND=3\n", "algo: Invalid END value at line 7 of file " + in},
        {"chr1\tten\t.\tN\tA\n", "algo: Invalid POS at line 7 of file " + in},
    };
    for (const auto& c : cases) {
        test::write_file(in, head + c.first);
        const std::string e = error_of(in.c_str(), out.c_str());
        // A substring match is used, so the messages may carry extra text around them.
        EXPECT_NE(e.find(c.second), std::string::npos) << c.first << " -> " << e;
        // The same output path is reused for every case, so after each failure no ".tbi" may
        // exist.
        EXPECT_NE(access((out + ".tbi").c_str(), F_OK), 0) << "no index after a failure";
    }
    // These check the refusal of "-" as input, of "-" as output, and of a missing input file.
    EXPECT_NE(error_of("-", nullptr).find("algo: Indexing of stdin not supported"), std::string::npos);
    EXPECT_NE(error_of(in.c_str(), "-").find("algo: Output to stdout not supported"), std::string::npos);
    EXPECT_NE(error_of(dir.file("none.vcf").c_str(), out.c_str()).find("algo: Failed to open file"), std::string::npos);
}

}  // namespace
}  // namespace talvoren
