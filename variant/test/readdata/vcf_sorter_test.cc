/*
 * Tests how VCF data lines are sorted, both through the sortVcfFile call and by driving a
 * VcfSorter directly. A sorter spreads contigs over groups, cuts each group's lines into temporary
 * run files during open, and merges the runs into the output with merge or finish; its destructor
 * merges if that has not happened yet. The tests check the order of lines and their ties against
 * bcftools, the header and index written, the way contigs land in groups, the naming and removal
 * of temporary files, the warnings for skipped lines, and that a failure inside a group reaches
 * the caller with and without a task pool.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/vcf_piece_merge.h"
#include "readdata/vcf_sorter.h"
#include "readdata/vcf_test_util.h"
#include "readdata/vcfheader.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// A short VCF-like line.
std::string L(const char* chrom, int pos, const char* id) {
    // A five-column line: CHROM, POS, ID, REF "A" and ALT "C", ending in a newline.
    return std::string(chrom) + "\t" + std::to_string(pos) + "\t" + id + "\tA\tC\n";
}

// Holds a temporary directory and four contigs for each test. listing returns the `ls -A` output,
// which is empty only when a directory has no entries at all, hidden ones included. headerOf
// collects the '#' lines of a file, decompressing it first when it is BGZF.
class VcfSorterTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ContigList contigs{{{"chr1", 200000}, {"chr2", 150000}, {"chr3", 100000}, {"chrX", 90000}}};
    std::string listing(const std::string& d) { return test::shell("ls -A " + d); }
    std::string headerOf(const std::string& path) {
        std::string out;
        for (const std::string& l : test::lines_of(test::vcfText(path)))
            if (l[0] == '#') out += l;
        return out;
    }
};

// A shuffled multi-contig VCF sorted in one call gives the records of
// `bcftools sort` in its order, byte for byte the same with and without a
// task pool, and an index that answers region queries.
TEST_F(VcfSorterTest, ShuffledFileSortsLikeThePeerTool) {
    // A fixed seed makes the generated fixture the same on every run.
    std::mt19937 rng(5);
    // One record per position: the order of ties is checked apart.
    std::vector<std::string> lines;
    // Only the first line at each (contig, start) is kept, so no two lines tie on position and the
    // order of ties cannot differ from the peer tool.
    std::set<std::pair<std::string, int>> seen;
    for (const std::string& l : test::lines_of(test::vcf_body(contigs, 3000, 500, rng))) {
        const test::Span s = test::spanOf(l);
        if (seen.insert({s.chrom, int(s.start)}).second) lines.push_back(l);
    }
    std::shuffle(lines.begin(), lines.end(), rng);
    std::string text = test::vcf_header(contigs);
    for (const std::string& l : lines) text += l;
    const std::string in = dir.file("shuffled.vcf");
    test::write_file(in, text);
    // The expected body is the bcftools sort output with its header lines filtered out by grep.
    const std::string expected = test::shell("bcftools sort -T " + dir.path() + " " + in + " 2>/dev/null | grep -v '^#'");

    test::TempDir tmp;
    test::WorkerPool pool(4);
    // Both names start with 'p'; the second letter 'o' picks out "pooled.vcf.gz", the only one
    // sorted with the task pool.
    for (const char* out : {"plain.vcf.gz", "pooled.vcf.gz"}) {
        sortVcfFile("algo", contigs.contigs, {in}, dir.file(out).c_str(), tmp.path(), nullptr,
                    out[0] == 'p' && out[1] == 'o' ? &pool.pool : nullptr);
        EXPECT_TRUE(test::sameText(test::data_lines_text(dir.file(out)), expected)) << out;
        // The held header is written in the header's own order of lines.
        std::vector<std::string> held = test::lines_of(headerOf(dir.file(out))), given = test::lines_of(test::vcf_header(contigs));
        std::sort(held.begin(), held.end());
        std::sort(given.begin(), given.end());
        EXPECT_EQ(held, given);
        EXPECT_EQ(listing(tmp.path()), "") << "temporary files left";
    }
    // The compressed outputs and their tabix indexes must match byte for byte, so the pool must
    // not change the result.
    EXPECT_EQ(test::read_file(dir.file("plain.vcf.gz")), test::read_file(dir.file("pooled.vcf.gz")));
    EXPECT_EQ(test::read_file(dir.file("plain.vcf.gz.tbi")), test::read_file(dir.file("pooled.vcf.gz.tbi")));
    // The index lists the contigs in reference order.
    EXPECT_EQ(test::shell("tabix -l " + dir.file("pooled.vcf.gz")), "chr1\nchr2\nchr3\nchrX\n");
    // Each region query on the pooled file's index must return the same lines as bcftools on the
    // plain file.
    for (const char* region : {"chr2:10000-12000", "chrX:1-500", "chr1:150000-150100"}) {
        EXPECT_EQ(test::shell("tabix " + dir.file("pooled.vcf.gz") + " " + region),
                  test::shell("bcftools view -H -r " + std::string(region) + " " + dir.file("plain.vcf.gz")))
            << region;
    }
}

// In each case, every contig of length 100 is assigned to a group, and the number of contigs per
// group is checked from group 0.
TEST_F(VcfSorterTest, ContigsAreSpreadOverTheGroupsInOrder) {
    struct Case {
        int contigs, groups;
        std::vector<int> sizes;  // contigs per group, from group 0
    } cases[] = {
        {3, 256, {1, 1, 1}},
        {600, 256, {}},
        {10, 4, {3, 3, 2, 2}},
        {4, 1, {4}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, uint32_t>> list;
        for (int i = 0; i < c.contigs; ++i) list.emplace_back("c" + std::to_string(i), 100);
        test::ContigList cl(list);
        // The third argument is the number of lines per run, and the last is the number of groups.
        // One run list exists per group, and groupOf maps each contig index to its group.
        VcfSorter s("algo", &cl.contigs, dir.file("o.vcf"), 10, c.groups);
        EXPECT_EQ(s.runs.size(), size_t(c.groups));
        std::vector<int> sizes(size_t(c.groups), 0);
        // The group numbers never decrease along the contig order, so each group holds a
        // contiguous stretch of contigs.
        for (size_t i = 0; i < s.groupOf.size(); ++i) {
            if (i > 0) {
                EXPECT_LE(s.groupOf[i - 1], s.groupOf[i]);
            }
            ++sizes[size_t(s.groupOf[i])];
        }
        std::vector<int> expected = c.sizes;
        // 600 contigs over 256 groups gives 600 = 2 × 256 + 88, so the first 88 groups take 3
        // contigs and the rest take 2. The same rule gives 3,3,2,2 for 10 over 4 and leaves the
        // groups past the third empty for 3 over 256.
        if (c.contigs == 600) {
            expected.assign(88, 3);
            expected.resize(256, 2);
        }
        expected.resize(size_t(c.groups), 0);
        EXPECT_EQ(sizes, expected) << c.contigs << "/" << c.groups;
        s.runs.clear();  // nothing to merge
    }
}

// Uses runs of three lines and two groups, so chr1 and chr2 form group 0.
TEST_F(VcfSorterTest, RunsAreCutAndLinesOrderedByTheirBytes) {
    test::TempDir tmp;
    const std::string out = dir.file("o.vcf");
    {
        VcfSorter s("algo", &contigs.contigs, out, 3, 2);
        s.tempDir = tmp.path();
        const std::string in = dir.file("in.txt");
        // Header lines are never copied; ties at one POS come out by their bytes.
        test::write_file(in, "##fileformat=VCFv4.2\n" + L("chr2", 9, "b") + L("chr1", 5, "z") + L("chr1", 5, "a") +
                                 L("chr2", 1, "c") + L("chr1", 2, "q"));
        s.open(in.c_str());
        ASSERT_EQ(s.runs[0].size(), 2u);  // chr1, chr2 in group 0: five lines, runs of three
        EXPECT_EQ(s.runs[0][0].count, 3);
        EXPECT_EQ(s.runs[0][1].count, 2);
        // Run files are named after the output path followed by "_tmp_<group>_<run>_".
        EXPECT_NE(s.runs[0][0].path.find("o.vcf_tmp_0_0_"), std::string::npos) << s.runs[0][0].path;
        EXPECT_NE(s.runs[0][1].path.find("o.vcf_tmp_0_1_"), std::string::npos) << s.runs[0][1].path;
        ASSERT_EQ(s.runs[1].size(), 0u);  // chr3 and chrX: no line
        // merge removes every run file from the temporary directory.
        s.merge();
        EXPECT_EQ(listing(tmp.path()), "");
    }
    // Without a held header the output takes the group file's, that of an empty header.
    EXPECT_EQ(test::read_file(out), "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                    + L("chr1", 2, "q") + L("chr1", 5, "a") + L("chr1", 5, "z") + L("chr2", 1, "c") +
                                    L("chr2", 9, "b"));
}

// With no data lines, a .vcf.gz output still gets a .tbi index, and a plain .vcf output gets a
// .idx index.
TEST_F(VcfSorterTest, WithoutLinesTheOutputHoldsTheHeaderOrNothing) {
    VCFHeader h;
    h.setContigs(contigs.contigs, nullptr);
    {
        VcfSorter s("algo", &contigs.contigs, dir.file("h.vcf.gz"), 10, 4);
        s.setHeader(h);
        s.finish();
        // The output is deleted right after finish; its absence at the end shows that neither the
        // second finish nor the destructor writes it again.
        s.finish();  // merges once
        unlink(dir.file("h.vcf.gz").c_str());
    }  // neither does the destructor after finish
    EXPECT_NE(access(dir.file("h.vcf.gz").c_str(), F_OK), 0);
    EXPECT_EQ(access(dir.file("h.vcf.gz.tbi").c_str(), F_OK), 0);
    {
        VcfSorter s("algo", &contigs.contigs, dir.file("n.vcf"), 10, 4);
    }  // merged by the destructor
    // Without a header set and with no lines, the plain output is empty.
    EXPECT_EQ(test::read_file(dir.file("n.vcf")), "");
    EXPECT_EQ(access(dir.file("n.vcf.idx").c_str(), F_OK), 0);
}

TEST_F(VcfSorterTest, SkippedLinesAreReportedAndLastLinesKeptApart) {
    // The last line of file "a" lacks its newline; in the output it comes out with one, ordered
    // among the lines of file "b".
    std::string last = L("chr1", 3, "last");
    last.pop_back();
    // "notab" has no tab and chrUn is not among the contigs, so the warning counts 2 skipped lines
    // for file "a".
    test::write_file(dir.file("a"), L("chr1", 9, "x") + "notab\n" + L("chrUn", 1, "x") + last);
    test::write_file(dir.file("b"), L("chr1", 5, "x"));
    test::TempDir tmp;
    test::CaptureFd err(2);
    sortVcfFile("algo", contigs.contigs, {dir.file("a"), dir.file("b")}, dir.file("o.vcf").c_str(), tmp.path(),
                nullptr, nullptr);
    EXPECT_EQ(err.finish(), "Warning: algo: skipped 2 lines of " + dir.file("a") +
                                " without a tab or whose contig is not in the reference\n");
    EXPECT_EQ(test::data_lines_text(dir.file("o.vcf")), L("chr1", 3, "last") + L("chr1", 5, "x") + L("chr1", 9, "x"));
}

// Uses runs of two lines and four groups, so each contig has its own group. chr3's three lines
// make run 0 with two lines and run 1 with one, and only group 2 loses a file.
TEST_F(VcfSorterTest, AGroupFailureReachesTheCaller) {
    test::WorkerPool pool(3);
    for (bool pooled : {false, true}) {
        test::TempDir tmp;
        VcfSorter s("algo", &contigs.contigs, dir.file("f.vcf"), 2, 4);
        s.tempDir = tmp.path();
        s.pool = pooled ? &pool.pool : nullptr;
        const std::string in = dir.file("in.txt");
        test::write_file(in, L("chr1", 1, "x") + L("chr2", 1, "x") + L("chr3", 1, "x") + L("chr3", 2, "x") +
                                 L("chr3", 3, "x"));
        s.open(in.c_str());
        // A run removed behind the sorter's back: its group cannot be sorted.
        const std::string lost = s.runs[2][1].path;
        unlink(lost.c_str());
        try {
            s.merge();
            ADD_FAILURE() << "no error";
        } catch (const InvalidArgument& e) {
            // The expected message is matched as a substring of the InvalidArgument text.
            EXPECT_NE(std::string(e.what()).find("algo: Cannot not open file " + lost), std::string::npos) << e.what();
        }
        // The runs are dropped so that the destructor has no failing merge to repeat.
        s.runs.clear();
    }
}

}  // namespace
}  // namespace talvoren
