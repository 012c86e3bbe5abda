// The ReadWriter job as a user runs it: the real driver binary over a BAM
// that samtools made, its output checked with samtools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "readdata/bam_fixture.h"
#include "readdata/bgzf_test_util.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The contigs of test::generated_sam, with bases that do not matter here.
void write_reference(const std::string& path, const std::vector<std::pair<std::string, int>>& contigs) {
    std::string fasta;
    for (const auto& c : contigs) {
        fasta += ">" + c.first + "\n";
        for (int i = 0; i < c.second; i += 60) fasta += std::string(std::min(60, c.second - i), 'A') + "\n";
    }
    test::write_file(path, fasta);
    test::samtools({"faidx", path});
}

const std::vector<std::pair<std::string, int>> kContigs = {{"chr1", 200000}, {"chr2", 60000}, {"chr3", 1000}};

struct Fixture {
    Fixture() {
        write_reference(dir.file("ref.fa"), kContigs);
        bam = dir.file("in.bam");
        // An aligner's program line, which ours follows.
        std::string sam = test::generated_sam(3000, 99);
        sam.insert(sam.find("@RG"), "@PG\tID:aligner\tPN:aligner\n");
        test::sam_to_bam(sam, bam);
        test::samtools({"index", bam});
    }
    test::TempDir dir;
    std::string bam;
};

// Runs ReadWriter with the run's temporary files under `dir`.
test::CommandResult read_writer(const test::TempDir& dir, std::vector<std::string> driverArgs,
                                const std::string& out, std::vector<std::string> algoArgs = {}) {
    driverArgs.push_back("--algo");
    driverArgs.push_back("ReadWriter");
    driverArgs.insert(driverArgs.end(), algoArgs.begin(), algoArgs.end());
    driverArgs.push_back(out);
    return test::run_driver(driverArgs, {"TALVOREN_TMPDIR=" + dir.path()});
}

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += " " + a;
    return text;
}

// Bytes of the binary BAM header at the start of the decompressed file.
size_t header_bytes(const std::string& data) {
    auto u32 = [&](size_t at) {
        uint32_t v;
        memcpy(&v, data.data() + at, 4);
        return v;
    };
    size_t at = 8 + u32(4);
    const uint32_t nRef = u32(at);
    at += 4;
    for (uint32_t i = 0; i < nRef; ++i) at += 4 + u32(at) + 4;
    return at;
}

// The raw BGZF blocks after those that hold the header (which names the
// command line); the header must end on a block boundary.
std::string body_blocks(const std::string& path) {
    const std::string raw = test::read_file(path);
    const size_t header = header_bytes(test::read_bgzf(path));
    size_t seen = 0;
    for (const test::Block& b : test::blocks_of(raw)) {
        if (seen == header) return raw.substr(b.address);
        seen += size_t(b.isize);
    }
    ADD_FAILURE() << path << ": the header does not end on a block boundary";
    return "";
}

TEST(ReadWriterRun, OutputHoldsEveryInputReadOnceForAnyThreadCountAndIntervals) {
    Fixture f;
    const std::string bed = f.dir.file("regions.bed");
    // Gaps between intervals, one interval inside a long read's span, one
    // past a contig's reads, the empty contig.
    test::write_file(bed, "chr1\t0\t1500\nchr1\t5000\t5001\nchr1\t20000\t90000\nchr1\t150000\t150500\n"
                          "chr2\t100\t40000\nchr3\t0\t1000\n");
    struct Case {
        std::vector<std::string> driver, algo;
        std::vector<std::string> expected;  // samtools view arguments giving the same reads
    };
    const std::vector<std::string> all = {"view", f.bam};
    const std::vector<std::string> inRegions = {"view", "-M", "-L", bed, f.bam};
    // Pairs of one and eight threads with the same shards: their files may
    // differ only in the command line of the header.
    const Case cases[] = {
        {{"-t", "1"}, {}, all},
        {{"-t", "8"}, {}, all},
        {{"-t", "1", "--interval", bed, "--traverse_param", "7000/900"}, {}, inRegions},
        {{"-t", "8", "--interval", bed, "--traverse_param", "7000/900"}, {}, inRegions},
        {{"-t", "1", "--traverse_param", "3000/700"}, {}, all},
        {{"-t", "8", "--traverse_param", "3000/700"}, {}, all},
        {{"-t", "3", "--read_filter", "MapQualFilter,min_map_qual=30"}, {}, {"view", "-q", "30", f.bam}},
        {{"-t", "2"}, {"--output_mapq_filter", "max_map_qual=20"}, {"view", "-e", "mapq<=20", f.bam}},
    };
    std::vector<std::string> bodies;
    for (const Case& c : cases) {
        const std::string what = joined(c.driver) + joined(c.algo);
        SCOPED_TRACE(what);
        const std::string outDir = f.dir.file("run" + std::to_string(&c - cases));
        ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
        const std::string out = outDir + "/out.bam";
        std::vector<std::string> args = {"-r", f.dir.file("ref.fa"), "-i", f.bam};
        args.insert(args.end(), c.driver.begin(), c.driver.end());
        const test::CommandResult run = read_writer(f.dir, args, out, c.algo);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_TRUE(exists(out + ".bai"));

        const std::string expected = test::samtools(c.expected);
        ASSERT_NE(expected, "");
        EXPECT_EQ(test::samtools({"view", out}), expected);
        // The index: counts per contig and region queries as on the input.
        if (c.expected == all) {
            EXPECT_EQ(test::samtools({"idxstats", out}), test::samtools({"idxstats", f.bam}));
            EXPECT_EQ(test::samtools({"view", out, "chr1:30000-60000", "chr2"}),
                      test::samtools({"view", f.bam, "chr1:30000-60000", "chr2"}));
        }
        const std::string header = test::samtools({"view", "-H", out});
        EXPECT_NE(header.find("@PG\tID:talvoren-ReadWriter"), std::string::npos) << header;
        if (&c - cases < 6) bodies.push_back(body_blocks(out));
    }
    for (size_t i = 0; i < bodies.size(); i += 2) {
        EXPECT_FALSE(bodies[i].empty());
        EXPECT_TRUE(bodies[i] == bodies[i + 1]) << joined(cases[i + 1].driver);
    }
}

// Every failure ends with a message, a failing status, and nothing in the
// output directory that could pass for a finished BAM or index.
TEST(ReadWriterRun, BadInputsFailWithoutLeavingAnOutput) {
    Fixture f;
    write_reference(f.dir.file("other.fa"), {{"chr1", 200000}, {"chr2", 61000}, {"chr3", 1000}});
    const std::string unindexed = f.dir.file("unindexed.bam");
    test::write_file(unindexed, test::read_file(f.bam));
    // A block in the middle of the records that no longer inflates: the run
    // fails after the output was opened and partly written.
    const std::string damaged = f.dir.file("damaged.bam");
    {
        std::string bytes = test::read_file(f.bam);
        const std::vector<test::Block> blocks = test::blocks_of(bytes);
        ASSERT_GT(blocks.size(), 6u);
        const test::Block& b = blocks[blocks.size() * 2 / 3];
        for (int i = 18; i < b.size - 8; ++i) bytes[b.address + i] = char(0x5a ^ i);
        test::write_file(damaged, bytes);
        test::samtools({"index", f.bam, damaged + ".bai"});
    }
    const std::string ref = f.dir.file("ref.fa");
    const std::string outDir = f.dir.file("out");
    const std::string out = outDir + "/out.bam";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string message;
    };
    const Case cases[] = {
        {{"-r", ref, "-i", f.dir.file("missing.bam")}, out,
         "Failed to open " + f.dir.file("missing.bam") + ": No such file or directory\n"},
        {{"-r", ref, "-i", unindexed}, out, "Failed to load index file " + f.dir.file("unindexed.bai")},
        {{"-r", f.dir.file("other.fa"), "-i", f.bam}, out,
         "Contig chr2 has different size in the bam files than in the reference\n"},
        {{"-r", ref, "-i", f.bam}, outDir + "/absent/out.bam", outDir + "/absent/out.bam"},
        {{"-r", ref, "--read_filter", "NoSuchFilter,x=1", "-i", f.bam}, out, "Unknown ReadFilter NoSuchFilter\n"},
        {{"-r", ref, "--read_filter", "MapQualFilter,min_map_qual=high", "-i", f.bam}, out,
         "Invalid read filter string \"MapQualFilter,min_map_qual=high\"\n"},
        {{"-r", ref, "-t", "4", "--traverse_param", "5000/500", "-i", damaged}, out, damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args) + " " + c.out);
        ASSERT_EQ(system(("rm -rf '" + outDir + "' && mkdir '" + outDir + "'").c_str()), 0);
        const test::CommandResult run = read_writer(f.dir, c.args, c.out);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(test::run_command({"/bin/ls", "-A", outDir}).out, "");
    }
}

}  // namespace
}  // namespace talvoren
