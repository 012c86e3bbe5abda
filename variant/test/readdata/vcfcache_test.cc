/*
 * Tests VCFCache, which reads the records of a BGZF-compressed, tabix-indexed VCF one window at a
 * time. Each test writes a VCF text and compresses and indexes it with the bgzip and tabix tools.
 * It then opens a handle, often copies it, and calls setContig, advance and getEvents in that
 * order for each window. Results are checked against fixed ID lists or bcftools output, and the
 * stats field shows how often the reader seeked. Further tests cover the size-switch parser,
 * errors for bad files and records, the block size after long lines, and header and contig checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/readdata_switches.h"
#include "readdata/vcf_test_util.h"
#include "readdata/vcfcache.h"
#include "readdata/vcfheader.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Writes `text` as a BGZF file indexed by tabix (CSI with `csi`).
std::string indexed_vcf(const test::TempDir& dir, const std::string& name, const std::string& text,
                        bool csi = false) {
    const std::string plain = dir.file(name);
    test::write_file(plain, text);
    // bgzip replaces the plain file with plain.gz, so the compressed path is what is returned. The
    // -f flags let a later call reuse a name, and -C makes tabix write a .csi index instead of a
    // .tbi one.
    test::shell("bgzip -f '" + plain + "' && tabix -f " + (csi ? "-C " : "") + "-p vcf '" + plain + ".gz'");
    return plain + ".gz";
}

// "CHROM:POS:ID" of an event (the line is split in place, so columns are C strings).
std::string key(const VCFCache::Event& e) {
    // e.pos is zero-based, so one is added to print the VCF's POS; the fixture record id101 at POS
    // 101 has pos 100 and gives "chr1:101:id101".
    return std::string(e.chrom()) + ":" + std::to_string(e.pos + 1) + ":" + e.column(VCFCache::Event::kId);
}

// Returns the message of a RuntimeError thrown by f, or an empty string when f returns normally;
// any other exception passes through to the test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "";
}

TEST(VCFCacheSettings, SizeSwitchForms) {
    // Expected parses with default 77: null, empty, zero, negative, non-numeric, unknown suffixes
    // and results beyond int32 ("2g", "3000000000") all give the default. The suffixes k, m and g
    // in either case scale by 1024, and text after a suffix is ignored ("1k2" gives 1024).
    const std::pair<const char*, int32_t> cases[] = {
        {nullptr, 77}, {"", 77},      {"2m", 2097152}, {"2M", 2097152}, {"16K", 16384}, {"1g", 1 << 30},
        {"300", 300},  {"5x", 77},    {"0", 77},       {"-5", 77},      {"abc", 77},    {"2g", 77},
        {"3000000000", 77}, {"99999999999999999999", 77}, {"1k2", 1024},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_size_switch(c.first, 77), c.second) << (c.first ? c.first : "null");
}

// getEvents for random increasing windows equals what bcftools returns for
// the same regions, records whose END spans several windows included. Most
// windows are checked against the spans bcftools reports for every record
// (one run); every twentieth against a region query of its own.
TEST(VCFCacheRegions, RandomWindowsMatchThePeerTool) {
    test::TempDir dir;
    test::ContigList contigs({{"chr1", 200000}, {"chr2", 150000}, {"chr10", 120000}});
    // A fixed seed makes the records and the windows the same on every run.
    std::mt19937 rng(11);
    const std::string text = test::vcf_header(contigs) + test::vcf_body(contigs, 1500, 3000, rng);
    // The whole check runs once with a .tbi index and once with a .csi index.
    for (bool csi : {false, true}) {
        const std::string path = indexed_vcf(dir, csi ? "csi.vcf" : "tbi.vcf", text, csi);
        // CHROM:POS:ID, POS and END (1-based, inclusive) of every record.
        struct Span {
            std::string key;
            uint32_t pos, end;
        };
        std::map<std::string, std::vector<Span>> spans;
        std::istringstream all(test::shell("bcftools query -f '%CHROM\\t%CHROM:%POS:%ID\\t%POS\\t%END\\n' '" + path + "'"));
        // Each record is a chrom, then a key, then POS and END as numbers.
        for (std::string chrom, k; all >> chrom >> k;) {
            Span sp{k, 0, 0};
            all >> sp.pos >> sp.end;
            spans[chrom].push_back(sp);
        }
        // Pins the record count that the seeded generator gives for chr1, so a change in the
        // generator shows up here first.
        ASSERT_EQ(spans["chr1"].size(), 1575u);
        VCFCache opening(path.c_str(), GenomeIndex::Param());
        // Reading is done through the copy, not the handle that opened the file.
        VCFCache vcf(opening);
        int windows = 0;
        for (const Contig& c : contigs.contigs) {
            vcf.setContig(c.name);
            uint32_t start = 0;
            for (;;) {
                // Gaps below and above the read-through distance, windows of varied size.
                start += rng() % 6 == 0 ? 2500 + rng() % 8000 : rng() % 1500;
                // Windows are half-open and zero-based, [start, end), and between 1 and 4000 bases
                // long; the loop for a contig stops at the first window that passes its end.
                const uint32_t end = start + 1 + rng() % 4000;
                if (end > c.length) break;
                vcf.advance(start, end);
                std::vector<const VCFCache::Event*> events;
                vcf.getEvents(start, end, events);
                std::string got, expected;
                for (const VCFCache::Event* e : events) got += key(*e) + "\n";
                const std::string region =
                    std::string(c.name) + ":" + std::to_string(start + 1) + "-" + std::to_string(end);
                // Every twentieth window asks bcftools directly; the rest use the spans collected
                // above.
                if (++windows % 20 == 0) {
                    expected = test::shell("bcftools view -H -r " + region + " '" + path +
                                           "' | cut -f1-3 | tr '\\t' ':'");
                } else {
                    for (const Span& sp : spans[c.name])
                        if (sp.pos <= end && sp.end >= start + 1) expected += sp.key + "\n";
                }
                ASSERT_EQ(got, expected) << region << (csi ? " csi" : " tbi");
                // The next window starts at end or end-1, so windows never move backwards but may
                // share one base.
                start = end - rng() % 2;
            }
        }
        EXPECT_GT(windows, 100) << "too few windows to be a test";
    }
}

class VCFCacheTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Two contigs of 100000 bases each; only chr1 and chr2 appear in the fixture's records.
    test::ContigList contigs{{{"chr1", 100000}, {"chr2", 100000}}};
    // Records every 100 bases on chr1 and a long deletion over 950..1200.
    std::string fixture() {
        std::string text = test::vcf_header(contigs);
        for (int pos = 1; pos <= 20000; pos += 100) {
            text += "chr1\t" + std::to_string(pos) + "\tid" + std::to_string(pos) + "\tA\tC\t.\t.\t.\tGT\t0/1\n";
            // The deletion is inserted right after id901 so that the records stay sorted by POS.
            if (pos == 901) text += "chr1\t950\tdel\tA\t<DEL>\t.\t.\tEND=1200\tGT\t0/1\n";
        }
        text += "chr2\t5\tx\tA\tC\t.\t.\t.\tGT\t0/1\n";
        return text;
    }
    // advance must come before getEvents for the same window; the helper returns the ID column of
    // each event in order.
    std::vector<std::string> window(VCFCache& vcf, uint32_t start, uint32_t end) {
        vcf.advance(start, end);
        std::vector<const VCFCache::Event*> events;
        vcf.getEvents(start, end, events);
        std::vector<std::string> ids;
        for (const VCFCache::Event* e : events) ids.push_back(e->column(VCFCache::Event::kId));
        return ids;
    }
};

TEST_F(VCFCacheTest, ConsecutiveWindowsAndShortGapsReadOnWithoutSeeking) {
    const std::string path = indexed_vcf(dir, "a.vcf", fixture());
    VCFCache opening(path.c_str(), GenomeIndex::Param());
    VCFCache vcf(opening);
    vcf.setContig("chr1");
    // The window [0, 1000) is 1-based 1..1000, so id1001 is outside it, while del at 950 is
    // inside.
    EXPECT_EQ(window(vcf, 0, 1000), (std::vector<std::string>{"id1", "id101", "id201", "id301", "id401", "id501",
                                                               "id601", "id701", "id801", "id901", "del"}));
    // The deletion overlaps 1000 and comes again with the next window.
    EXPECT_EQ(window(vcf, 1000, 1150), (std::vector<std::string>{"del", "id1001", "id1101"}));
    // The one seek so far is the first positioning on chr1.
    EXPECT_EQ(vcf.stats.seeks, 1u);
    // A jump shorter than the read-through distance reads through the gap.
    EXPECT_EQ(window(vcf, 2500, 2650), (std::vector<std::string>{"id2501", "id2601"}));
    EXPECT_EQ(vcf.stats.seeks, 1u);
    // A long jump asks the index and seeks.
    EXPECT_EQ(window(vcf, 15000, 15101), (std::vector<std::string>{"id15001", "id15101"}));
    EXPECT_EQ(vcf.stats.seeks, 2u);
    // Moving back starts again.
    EXPECT_EQ(window(vcf, 1100, 1101), (std::vector<std::string>{"del", "id1101"}));
    EXPECT_EQ(vcf.stats.seeks, 3u);
    // Another contig, then one the index does not know.
    vcf.setContig("chr2");
    EXPECT_EQ(window(vcf, 0, 100), (std::vector<std::string>{"x"}));
    // An unknown contig and a null contig both give empty windows rather than errors.
    vcf.setContig("chr7");
    EXPECT_EQ(window(vcf, 0, 100000), (std::vector<std::string>{}));
    vcf.setContig(nullptr);
    EXPECT_EQ(window(vcf, 0, 100000), (std::vector<std::string>{}));
}

TEST_F(VCFCacheTest, OpeningErrorsNameTheFile) {
    const std::string good = indexed_vcf(dir, "good.vcf", fixture());
    test::write_file(dir.file("empty.vcf"), "");
    test::write_file(dir.file("v3.vcf"), "##fileformat=VCFv3.3\n#CHROM\tPOS\n");
    test::write_file(dir.file("text.vcf"), "hello\n");
    test::write_file(dir.file("noindex.vcf"), "##fileformat=VCFv4.1\n#CHROM\tPOS\n");
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("missing.vcf"), "Failed to open vcf file " + dir.file("missing.vcf") + ": No such file"},
        {dir.file("empty.vcf"), "Empty vcf file " + dir.file("empty.vcf")},
        {dir.file("v3.vcf"), "Unsupported format v3.3 for vcf file " + dir.file("v3.vcf")},
        {dir.file("text.vcf"), "Unrecognized format for vcf file " + dir.file("text.vcf")},
        {dir.file("noindex.vcf"), "Failed to load index for " + dir.file("noindex.vcf")},
    };
    for (const auto& c : cases) {
        // The handle is built and destroyed inside the lambda, so only the constructor's error is
        // captured.
        const std::string e = error_of([&] { VCFCache v(c.first.c_str(), GenomeIndex::Param()); });
        // A substring match is used, since the message may carry more text after the expected
        // part.
        EXPECT_NE(e.find(c.second), std::string::npos) << e;
    }
    EXPECT_EQ(error_of([&] { VCFCache v(good.c_str(), GenomeIndex::Param()); }), "");
}

TEST_F(VCFCacheTest, ReadingErrorsNameTheFileAndRecord) {
    const std::string head = test::vcf_header(contigs);
    struct Case {
        std::string body, error;
    } cases[] = {
        {"chr1\t10\tbad\tN\t<DEL>\t.\t.\tEND=x\tGT\t0/1\n", "Invalid END value in vcf file %s at chr1:10"},
        {"chr1\t10\tbad\tN\t<DEL>\t.\t.\tEND=4\tGT\t0/1\n", "Invalid END value in vcf file %s at chr1:10"},
        {"chr1\t10\tok\tA\tC\t.\t.\t.\tGT\t0/1\nchr1\t20\tlast\tA\tC\t.\t.\t.\tGT\t0/1", "Truncated vcf file %s"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // tabix reads END itself, so the index is built from a well-formed twin.
        const std::string name = "e" + std::to_string(n++) + ".vcf";
        std::string twin = c.body;
        // Replacing 'x' with '9' turns END=x into a number that tabix accepts; no other 'x' occurs
        // in these bodies.
        std::replace(twin.begin(), twin.end(), 'x', '9');
        // The twin also gets the final newline that the truncated case lacks.
        if (twin.back() != '\n') twin += '\n';
        const std::string path = indexed_vcf(dir, name, head + twin);
        test::write_file(dir.file(name), head + c.body);
        // The .gz is overwritten with the real, faulty body while the twin's index stays in place,
        // so the error comes from VCFCache and not from tabix.
        test::shell("bgzip -c '" + dir.file(name) + "' > '" + path + "'");
        VCFCache opening(path.c_str(), GenomeIndex::Param());
        opening.setContig("chr1");
        const std::string e = error_of([&] { opening.advance(0, 1000); });
        std::string expected = c.error;
        // The %s placeholder in the expected message becomes the compressed file's path.
        expected.replace(expected.find("%s"), 2, path);
        EXPECT_NE(e.find(expected), std::string::npos) << e;
    }
}

TEST_F(VCFCacheTest, LongLinesGrowTheBlocksUpToTheLimit) {
    std::string text = test::vcf_header(contigs);
    // The INFO value of about 40000 characters makes a line longer than both 16384 and 32768
    // bytes.
    text += "chr1\t10\tbig\tA\tC\t.\t.\tX=" + std::string(40000 - 40, 'a') + "\tGT\t0/1\n";
    text += "chr1\t20\tsmall\tA\tC\t.\t.\t.\tGT\t0/1\n";
    const std::string path = indexed_vcf(dir, "long.vcf", text);
    VCFCache opening(path.c_str(), GenomeIndex::Param());
    opening.setContig("chr1");
    EXPECT_EQ(window(opening, 0, 100), (std::vector<std::string>{"big", "small"}));
    EXPECT_EQ(opening.blockSize, 65536);  // doubled twice from 16384

    // The limit is read at start-up: a process of its own per setting.
    for (const auto& run : std::vector<std::pair<std::string, std::string>>{
             {"", "2 65536\n"}, {"MAX_VCF_RECORD_SIZE=2m", "2 65536\n"}, {"MAX_VCF_RECORD_SIZE=5x", "2 65536\n"},
             {"MAX_VCF_RECORD_SIZE=16K", ""}}) {
        std::vector<std::string> env;
        if (!run.first.empty()) env.push_back(run.first);
        test::CommandResult r =
            test::run_command({TALVOREN_VCF_PROBE_PATH, "events", path, "chr1", "0", "100"}, env);
        if (run.second.empty()) {
            EXPECT_EQ(r.status, 1) << run.first;
            EXPECT_NE(r.err.find("Cannot handle vcf lines longer than"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << run.first << r.err;
            EXPECT_EQ(r.out, run.second) << run.first;
        }
    }
    // The statistics of the copy reach the opening handle, which prints them.
    test::CommandResult r = test::run_command({TALVOREN_VCF_PROBE_PATH, "events", path, "chr1", "0", "100"},
                                              {"VCFCACHE_DUMPSTAT="});
    // rfind with position 0 is a prefix test, so the statistics line must start the error output.
    EXPECT_EQ(r.err.rfind("stat: 1/1 fills/seeks 2/0/0/2 records/skipped/dropped/fetched 65536/", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" cbs/cbn/cbz " + path + "\n"), std::string::npos) << r.err;
}

TEST_F(VCFCacheTest, HeaderFirstRecordAndContigChecks) {
    const std::string path = indexed_vcf(dir, "h.vcf", fixture());
    VCFCache vcf(path.c_str(), GenomeIndex::Param());
    VCFHeader header;
    std::vector<char> buffer;
    // readFirstEvent fills the header and returns the first record; for a file with only a header,
    // it returns null.
    const VCFCache::Event* first = vcf.readFirstEvent(header, buffer);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->column(VCFCache::Event::kId), "id1");
    EXPECT_EQ(header.samples, std::vector<std::string>{"S1"});
    const std::string headerOnly = indexed_vcf(dir, "ho.vcf", test::vcf_header(contigs));
    VCFCache empty(headerOnly.c_str(), GenomeIndex::Param());
    EXPECT_EQ(empty.readFirstEvent(header, buffer), nullptr);

    // The reference lacks chr2; chr1 matches.
    std::vector<Contig> ref{{"chr1", 0, 100000}, {"chr3", 0, 5}};
    std::map<std::string, int> refIndex{{"chr1", 0}, {"chr3", 1}};
    {
        test::CaptureFd err(2);
        // With false, a vcf contig missing from the reference is accepted without output; with
        // true, it prints an error and the check fails.
        EXPECT_TRUE(vcf.checkContigs(ref, refIndex, false));
        EXPECT_EQ(err.finish(), "");
    }
    {
        test::CaptureFd err(2);
        EXPECT_FALSE(vcf.checkContigs(ref, refIndex, true));
        EXPECT_EQ(err.finish(), "Error: Contig chr2 from the vcf file " + path + " is not present in the reference\n");
    }
    // A length mismatch fails the check even with false, and it also prints the warning that no
    // contig matched.
    ref[0].length = 99;
    {
        test::CaptureFd err(2);
        EXPECT_FALSE(vcf.checkContigs(ref, refIndex, false));
        EXPECT_EQ(err.finish(), "Error: Contig chr1 has a different size in the vcf file " + path +
                                    " than in the reference\nWarning: Contigs in the vcf file " + path +
                                    " do not match any contigs in the reference\n");
    }
    // The index knows no lengths; the opening handle takes them from the header.
    const std::vector<Contig>& list = vcf.getContigs();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[1].name, "chr2");
    EXPECT_EQ(list[1].length, 100000u);
}

}  // namespace
}  // namespace talvoren
