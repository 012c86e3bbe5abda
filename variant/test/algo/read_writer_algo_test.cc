// ReadWriter: its @PG command line, its option errors, and whole runs of its
// engines over shards, steps and interval gaps, driven here the way the
// driver's walkers and merger drive them, checked against samtools.

#include "algo/read_writer_algo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/algo_registry.h"
#include "base/exception.h"
#include "readdata/BamHandle.h"
#include "readdata/bam_fixture.h"
#include "readdata/interval.h"
#include "readdata/read_cache.h"
#include "readdata/read_writer_fixture.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// The pointers point into w's strings and are null-terminated like main's argv, so w must outlive
// the result and must not grow while it is used.
std::vector<char*> words(std::vector<std::string>& w) {
    std::vector<char*> out;
    for (std::string& s : w) out.push_back(&s[0]);
    out.push_back(nullptr);
    return out;
}

TEST(ReadWriterAlgo, ProgramCommandLine) {
    const struct {
        const char* driver;
        std::vector<std::string> args;
        const char* cl;
    } rows[] = {
        {"driver -t 8 --shard 1/4 -r ref.fa", {"ReadWriter", "out.bam"},
         "driver -t 8 -r ref.fa --algo ReadWriter TALVOREN_SHARDED_BAM_OUTPUT"},
        {"driver -t 8 -r ref.fa", {"ReadWriter", "--output_mapq_filter", "min_map_qual=3", "out.bam"},
         "driver -t 8 -r ref.fa --algo ReadWriter --output_mapq_filter min_map_qual=3 out.bam"},
        {"driver --shard   a  --shard b -i x.bam", {"ReadWriter", "o.bam"},
         "driver -i x.bam --algo ReadWriter TALVOREN_SHARDED_BAM_OUTPUT"},
        // The blank before a trailing --shard stays.
        {"driver -i x.bam --shard c", {"ReadWriter", "o.bam"}, "driver -i x.bam  --algo ReadWriter TALVOREN_SHARDED_BAM_OUTPUT"},
    };
    // pgCommandLine drops each "--shard VALUE" and the blanks that follow it. When a shard was
    // named, the output file is replaced by TALVOREN_SHARDED_BAM_OUTPUT; otherwise it is kept. A
    // trailing --shard keeps the blank before it, which leaves two blanks before --algo.
    for (const auto& row : rows) {
        std::vector<std::string> args = row.args;
        std::vector<char*> argv = words(args);
        EXPECT_EQ(ReadWriterAlgo::pgCommandLine(row.driver, static_cast<int>(args.size()), argv.data()), row.cl);
    }
}

// A BAM input with its index and the run context over it.
struct Input {
    // The loop steps line by line while lines start with '@', so body ends at the first record,
    // where the aligner's @PG goes. The BAM is then written, indexed and opened, and one ReadCache
    // is built over that single handle.
    explicit Input(std::string sam) {
        // An aligner's program line: ours chains to it.
        size_t body = 0;
        while (body < sam.size() && sam[body] == '@') body = sam.find('\n', body) + 1;
        sam.insert(body, "@PG\tID:aligner\tPN:aligner\n");
        bam = dir.file("in.bam");
        test::sam_to_bam(sam, bam);
        test::samtools({"index", bam});
        handle.reset(BAMHandle::openFile(bam.c_str(), nullptr, true));
        std::vector<BAMHandle*> inputs{handle.get()};
        cache.reset(new ReadCache(inputs));
        ctx.readCache = cache.get();
        ctx.tempDir = dir.path();
        ctx.commandLine = "driver -i " + bam;
    }
    // Members are destroyed in reverse order, so the cache goes before the handle it reads, and
    // the temporary directory goes last.
    test::TempDir dir;
    std::string bam;
    std::unique_ptr<BAMHandle> handle;
    std::unique_ptr<ReadCache> cache;
    AlgoContext ctx;
};

std::unique_ptr<Algo> create_algo(const AlgoContext& ctx, std::vector<std::string> args) {
    args.insert(args.begin(), "ReadWriter");
    std::vector<char*> argv = words(args);
    // optind is reset to 0 so that createAlgo parses the group from the start and not from where
    // an earlier parse stopped.
    optind = 0;
    return std::unique_ptr<Algo>(createAlgo(ctx, static_cast<int>(args.size()), argv.data()));
}

// Returns the message of the first Exception thrown while creating the algo, or also while
// initialising it when runInit is set, and "" if nothing is thrown. stderr is captured and dropped
// because the algo prints its own reason.
std::string error_of(const AlgoContext& ctx, const std::vector<std::string>& args, bool runInit) {
    testing::internal::CaptureStderr();
    std::string what;
    try {
        auto algo = create_algo(ctx, args);
        if (runInit) algo->init();
    } catch (const Exception& e) {
        what = e.what();
    }
    testing::internal::GetCapturedStderr();
    return what;
}

const char* const kSmallSam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:5000\n@RG\tID:g\tSM:s\n"
                              "a\t0\tc1\t10\t30\t10M\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:g\n";

TEST(ReadWriterAlgo, ArgumentAndSetUpErrors) {
    Input in(kSmallSam);
    // The same context without a read cache; creation rejects it as having no BAM input.
    AlgoContext noInput = in.ctx;
    noInput.readCache = nullptr;
    const std::string out = in.dir.file("out.bam");
    const struct {
        const AlgoContext* ctx;
        std::vector<std::string> args;
        bool init;
        std::string what;
    } rows[] = {
        {&in.ctx, {}, false, "Error: ReadWriter: missing output file"},
        {&in.ctx, {"a.bam", "b.bam"}, false, "Error: ReadWriter: extra argument after output"},
        {&in.ctx, {"--bogus", "x", out}, false, "Error: ReadWriter: unknown option"},
        {&noInput, {out}, false, "Error: ReadWriter: Missing bam input"},
        {&in.ctx, {"--output_flag_filter", "4:8", out}, false, "Error: ReadWriter: invalid output_flag_filter 4:8"},
        {&in.ctx, {"--output_mapq_filter", "min_map_qual=300", out}, false,
         "Error: ReadWriter: invalid output_mapq_filter min_map_qual=300"},
        {&in.ctx, {"-"}, true, "Error: ReadWriter: Don't support using \"-\" as output file name"},
        {&in.ctx, {"--output_format", "sam", out}, true, "Error: ReadWriter: Invalid output_format sam"},
    };
    // The first six rows fail while the algo is created; the last two only when init runs.
    for (const auto& row : rows) {
        std::string cmd;
        for (const auto& a : row.args) cmd += " " + a;
        // SCOPED_TRACE labels any failure with the row's arguments.
        SCOPED_TRACE(cmd);
        EXPECT_EQ(error_of(*row.ctx, row.args, row.init), row.what);
    }
}

// Runs the algo's engines over `regions` (sorted, one vector as the driver
// keeps them) in shards of `shardLen` and steps of `stepLen`, then the
// unplaced reads, merging every result in order.
void run(Algo& algo, AlgoContext ctx, const std::vector<Interval>& regions, Locus shardLen, Locus stepLen,
         bool unplaced) {
    algo.init();
    // The engine reads through its own clone of the cache. ctx is a copy, so the caller's context
    // still points at the original cache.
    std::unique_ptr<ReadCache> cache(ctx.readCache->clone(nullptr));
    ctx.readCache = cache.get();
    // One engine with index 0 serves every shard: init resets it for each shard, and done hands
    // back that shard's result.
    std::unique_ptr<Algo::Engine> engine(algo.createEngine(ctx, 0));
    int index = 0;
    for (size_t r = 0; r < regions.size(); ++r) {
        const Interval& iv = regions[r];
        cache->setContig(iv.contig);
        // Each region is cut into shards of shardLen, clipped to its end. For example, chr1
        // 0..200000 with shardLen 7000 gives 29 shards, the last being [196000, 200000). index
        // counts shards across all regions, and each shard also keeps its region's index and
        // address.
        for (Locus s = iv.start; s < iv.end; s += shardLen) {
            ctx.shard = Shard{iv.contig, s, std::min(iv.end, s + shardLen), static_cast<int>(r), index++, &iv};
            engine->ctx = &ctx;
            engine->init();
            for (Locus b = ctx.shard.start; b < ctx.shard.end; b += stepLen) {
                const Locus e = std::min(ctx.shard.end, b + stepLen);
                // The cache is advanced over each step before exec reads it.
                cache->advance(b, e);
                engine->exec(b, e);
            }
            // Results are merged in shard order.
            algo.merge(ctx.shard, engine->done());
        }
    }
    if (unplaced) {
        // Unplaced reads form one last shard with no contig and no interval, with a region index
        // one past the last region. Unmapped reads are loaded in batches of 1 << 20 until none
        // remain.
        ctx.shard = Shard{kNoCoor, 0, 0, static_cast<int>(regions.size()), index++, nullptr};
        cache->setContig(kNoCoor);
        engine->init();
        while (cache->loadUnmapped(1 << 20) > 0) engine->exec_no_coor();
        algo.merge(ctx.shard, engine->done());
    }
    // The engine is destroyed before algo.done finishes the output.
    engine.reset();
    algo.done();
}

// samtools view without -h prints records only, so the headers, whose @PG lines differ, stay out
// of the comparisons.
std::string records(const std::vector<std::string>& args) {
    std::vector<std::string> all{"view"};
    all.insert(all.end(), args.begin(), args.end());
    return test::samtools(all);
}

TEST(ReadWriterAlgo, WritesEveryReadOnceAcrossShardsStepsAndGaps) {
    Input in(test::generated_sam(1500, 5));
    // Whole contigs: the same records as the input, whatever the shard and step sizes.
    std::string first;
    // Shard sizes range from smaller than every region but chr3 to larger than any region. Each
    // runs with and without a 4-thread pool, and all must give the same records.
    for (const Locus shard : {7000u, 50000u, 1000000u}) {
        for (bool async : {false, true}) {
            SCOPED_TRACE("shard " + std::to_string(shard) + (async ? " async" : ""));
            test::TestPool pool(async ? 4 : 0);
            AlgoContext ctx = in.ctx;
            ctx.pool = async ? &pool.pool : nullptr;
            const std::string out = in.dir.file("whole_" + std::to_string(shard) + (async ? "a" : "s") + ".bam");
            auto algo = create_algo(ctx, {out});
            std::vector<Interval> regions{{"chr1", 0, 200000}, {"chr2", 0, 60000}, {"chr3", 0, 1000}};
            run(*algo, ctx, regions, shard, 1000, true);
            EXPECT_TRUE(test::quickcheck(out));
            EXPECT_EQ(records({out}), records({in.bam}));
            // idxstats compares mapped and unmapped counts per contig, which also covers the
            // unplaced reads written by the last shard.
            EXPECT_EQ(test::samtools({"idxstats", out}), test::samtools({"idxstats", in.bam}));
            const std::string header = test::samtools({"view", "-H", out});
            // No --shard was given in the driver line, so CL keeps the real output path, and PP
            // chains to the aligner's @PG added by Input.
            EXPECT_NE(header.find("@PG\tID:talvoren-ReadWriter\t"), std::string::npos) << header;
            EXPECT_NE(header.find("\tPN:talvoren-ReadWriter"), std::string::npos);
            EXPECT_NE(header.find("\tPP:aligner"), std::string::npos);
            EXPECT_NE(header.find("\tCL:driver -i " + in.bam + " --algo ReadWriter " + out), std::string::npos);
            // Outputs of different runs differ only in their @PG command line.
            std::string body = records({out});
            if (first.empty()) first = body;
            EXPECT_EQ(body, first);
        }
    }
    // Two intervals on chr1 with a gap, one on chr2: reads overlapping any of
    // them, once each, as samtools' multi-region view gives them.
    std::vector<Interval> regions{{"chr1", 1000, 30000}, {"chr1", 30500, 90000}, {"chr2", 2000, 9000}};
    const std::string out = in.dir.file("intervals.bam");
    auto algo = create_algo(in.ctx, {out});
    // Shards of 6000 and steps of 700 don't line up with the interval ends, so the last piece of
    // each interval is clipped, for example [25000, 30000).
    run(*algo, in.ctx, regions, 6000, 700, false);
    EXPECT_EQ(records({out}), records({"-M", in.bam, "chr1:1001-30000", "chr1:30501-90000", "chr2:2001-9000"}));
}

TEST(ReadWriterAlgo, OutputFiltersCombineAndReportSize) {
    Input in(test::generated_sam(600, 9));
    const std::string out = in.dir.file("filtered.bam");
    auto algo = create_algo(in.ctx, {"--output_flag_filter", "0x10:0", "--output_mapq_filter", "min_map_qual=20",
                                     "--bam_compression", "1", out});
    std::vector<Interval> regions{{"chr1", 0, 200000}, {"chr2", 0, 60000}, {"chr3", 0, 1000}};
    run(*algo, in.ctx, regions, 40000, 5000, false);
    // The expected records are those samtools keeps with -F 0x10 -q 20 over the three contigs.
    // This leaves out unplaced reads, as run does with unplaced false. The emptiness check stops
    // the test from passing on two empty outputs.
    const std::string expected = records({"-F", "0x10", "-q", "20", in.bam, "chr1", "chr2", "chr3"});
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(records({out}), expected);
    std::map<std::string, std::vector<std::string>> metrics;
    // report appends to the vector under its name, so the first call adds one entry: the output's
    // size in bytes.
    algo->report(metrics);
    ASSERT_EQ(metrics["output file size"].size(), 1u);
    EXPECT_EQ(metrics["output file size"][0], std::to_string(IOHandle::fileSize(out.c_str())));
    // A run whose output is gone reports -1.
    auto gone = create_algo(in.ctx, {in.dir.file("never/written.bam")});
    gone->report(metrics);
    // The second algo was never run and its output directory doesn't exist, so its report appends
    // "-1" as the second entry.
    EXPECT_EQ(metrics["output file size"][1], "-1");
}

}  // namespace
}  // namespace talvoren
