/*
 * Tests the Algo base class through minimal stubs. Init checks the requested run mode against the
 * algo's bitmask of supported modes. The static and per-engine tempfile helpers create unique
 * empty files in a given directory. Engine init takes its bounds from the context's shard.
 */
#include "algo/algo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "base/exception.h"
#include "support/test_plugins.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

class NullAlgo : public Algo {
public:
    NullAlgo(const AlgoContext& ctx, char** argv) : Algo(ctx, 1, argv) {}
    // Merge takes ownership of the result and frees it at once, so nothing leaks when a caller
    // hands one over.
    void merge(const Shard&, Result* r) override { delete r; }
    // No test here needs a real engine, so none is made.
    Engine* createEngine(const AlgoContext&, int) override { return nullptr; }
};

class NullEngine : public Algo::Engine {
public:
    using Engine::Engine;
    void exec(Locus, Locus) override {}
    Algo::Result* done() override { return nullptr; }
};

TEST(Algo, InitChecksTheRunMode) {
    // Bit n of `modes` enables mode n. Mode 0 is traversal, 1 is sharded traversal and 2 is
    // non-traversal, and any other number is reported as unknown.
    struct Case {
        int modes;
        int mode;
        const char* error;  // null: accepted
    };
    // For example, modes 1|2|4 has bit 2 set, so mode 2 passes. Modes 1 has bit 5 clear, so mode 5
    // is rejected as unknown, while modes 1 << 5 accepts it.
    const Case cases[] = {
        {1, 0, nullptr},
        {1, 1, "Error: Algo Probe does not support sharded traversal mode"},
        {1, 2, "Error: Algo Probe does not support non-traversal mode"},
        {1 | 2 | 4, 2, nullptr},
        {4, 0, "Error: Algo Probe does not support traversal mode"},
        {1, 5, "Error: Algo Probe unknown mode 5"},
        {1 << 5, 5, nullptr},
    };
    // The first argv word is the algo name that the error messages quote.
    char name[] = "Probe";
    char* argv[] = {name, nullptr};
    for (const Case& c : cases) {
        AlgoContext ctx;
        ctx.mode = c.mode;
        NullAlgo algo(ctx, argv);
        // The supported modes are set after construction and before init, which is where they are
        // checked.
        algo.modes = c.modes;
        if (!c.error) {
            EXPECT_NO_THROW(algo.init()) << c.modes << " " << c.mode;
            continue;
        }
        try {
            algo.init();
            ADD_FAILURE() << "accepted mode " << c.mode;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(Algo, TempfileIsCreatedInTheDirectoryWithTheSuffixKept) {
    test::TempDir dir;
    // The directory part of the given name is dropped. The stem gets "_" and six random
    // alphanumerics, and the suffix is kept.
    const std::string path = Algo::tempfile(dir.path(), "some/dir/a.bam", 4);
    EXPECT_TRUE(std::regex_match(path, std::regex(dir.path() + "/a_[A-Za-z0-9]{6}\\.bam"))) << path;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // A second call with the same name must give a new path, not reuse the first.
    EXPECT_NE(Algo::tempfile(dir.path(), "a.bam", 4), path);  // unique
}

TEST(Algo, TempfileNeverFallsBackToTheCallersName) {
    test::TempDir dir;
    const std::string own = dir.file("out.vcf.gz");
    // An empty or nonexistent directory throws RuntimeError rather than creating the caller's own
    // file.
    EXPECT_THROW(Algo::tempfile("", own, 7), RuntimeError);
    EXPECT_THROW(Algo::tempfile(dir.file("missing"), own, 7), RuntimeError);
    EXPECT_NE(access(own.c_str(), F_OK), 0);
}

TEST(Algo, EngineTempfileCarriesTheShardIndex) {
    test::TempDir dir;
    AlgoContext ctx;
    ctx.tempDir = dir.path();
    ctx.shard.index = 17;
    ctx.shard.start = 100;
    ctx.shard.end = 200;
    char name[] = "Probe";
    char* argv[] = {name, nullptr};
    NullAlgo algo(ctx, argv);
    NullEngine engine(ctx, algo);
    // The shard index goes between the stem and the random part, and the whole two-part suffix
    // ".vcf.gz" is kept.
    const std::string path = engine.tempfile("out.vcf.gz", 7);
    EXPECT_TRUE(std::regex_match(path, std::regex(dir.path() + "/out_17_[A-Za-z0-9]{6}\\.vcf\\.gz"))) << path;
    // Init copies the shard's start and end into begin and end.
    engine.init();
    EXPECT_EQ(engine.begin, 100u);
    EXPECT_EQ(engine.end, 200u);
}

}  // namespace
}  // namespace talvoren
