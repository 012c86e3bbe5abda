/*
 * Tests the driver's own option parsing in-process, without running any algo. parse() works as
 * main does: splitAlgoGroups finds where the --algo groups start, only the words before the first
 * group reach readDriverOptions with a table of driver_option_entries, and descriptors 1 and 2 are
 * captured for exact comparison. Cases cover defaults and value formats, the run mode, intervals
 * and shards, the temporary directory name, --replace_rg pairing, the order in which options act,
 * and make_private_dir.
 */
#include "driver/driver_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "algo/algo_context.h"
#include "driver/temp_dir.h"
#include "readdata/read_group_modifier.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Result of one parse: an empty status means parsing finished and the run would go on; otherwise
// it holds the exit code, such as 0 after --version or 1 after a bad value.
struct Parsed {
    std::optional<int> status;
    DriverOptions opts;
    std::string out, err;
};

// Parses the driver part of `words` (program name added in front) as main does.
Parsed parse(std::vector<std::string> words) {
    // argv[0] becomes "driver", which is what programPath reports in the defaults test.
    words.insert(words.begin(), "driver");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    // Groups are half-open [start, end) word ranges, so argc stops at the first --algo; for driver
    // -r ref.fa --algo X -t 0 the group is (3, 7) and argc is 3, so -t 0 is never read here.
    auto groups = splitAlgoGroups(static_cast<int>(words.size()), argv.data());
    const int argc = groups.empty() ? static_cast<int>(words.size()) : groups.front().first;
    Parsed p;
    OptionTable table;
    table.add(driver_option_entries);
    // progressLevel is global and --progress changes it, so it is reset before each parse to keep
    // cases independent.
    progressLevel = 1;
    test::CaptureFd out(1), err(2);
    p.status = readDriverOptions(p.opts, table, argc, argv.data());
    p.err = err.finish();
    p.out = out.finish();
    return p;
}

// A group starts at each word exactly equal to --algo and ends at the next one or at the word
// count; a bare trailing --algo still forms (3, 4), and no --algo gives an empty result.
TEST(DriverOptions, SplitAlgoGroups) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::pair<int, int>> groups;
    };
    const Case cases[] = {
        {{"driver", "-t", "2"}, {}},
        {{"driver", "--algo", "A", "out", "--algo", "B"}, {{1, 4}, {4, 6}}},
        {{"driver", "-r", "x", "--algo"}, {{3, 4}}},
        {{"driver", "--algox", "--algo=A", "-algo", "--algo", "A"}, {{4, 6}}},  // exact word only
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        EXPECT_EQ(splitAlgoGroups(static_cast<int>(argv.size()), argv.data()), c.groups) << words.size();
    }
}

// Defaults: shard size 1,000,000, step 1000, memory capacity 6 × 1073741824 = 6442450944 bytes,
// steal policies 1 and 2; -r makes the mode traversal.
TEST(DriverOptions, ValuesAndDefaults) {
    Parsed d = parse({"-r", "ref.fa", "--algo", "X", "-t", "0"});  // algo group not parsed here
    ASSERT_FALSE(d.status) << d.err;
    EXPECT_EQ(d.opts.mode, kModeTraversal);
    EXPECT_EQ(d.opts.shardSize, 1000000u);
    EXPECT_EQ(d.opts.execStep, 1000u);
    EXPECT_EQ(d.opts.schedulerMemoryCapacity, 6442450944LL);
    EXPECT_EQ(d.opts.intraStealPolicy, 1);
    EXPECT_EQ(d.opts.interStealPolicy, 2);
    EXPECT_GE(d.opts.threads, 0);
    EXPECT_EQ(d.opts.programPath, "driver");

    struct Case {
        std::vector<std::string> words;
        std::function<void(const DriverOptions&)> check;
    };
    // A lone --traverse_param number sets only the shard size; memory suffixes k, M and G are
    // case-insensitive, may end in B and are powers of 1024, so 7k is 7168; -t 3x reads the
    // leading 3; a negative ref length becomes 1; without -r the mode is non-traversal with one
    // thread; inputs accumulate in order, the last -r wins, and later cram option keys replace
    // earlier ones.
    const Case cases[] = {
        {{"--traverse_param", "5000"}, [](auto& o) { EXPECT_EQ(o.shardSize, 5000u); EXPECT_EQ(o.execStep, 1000u); }},
        {{"--traverse_param", "5000/50"}, [](auto& o) { EXPECT_EQ(o.shardSize, 5000u); EXPECT_EQ(o.execStep, 50u); }},
        {{"--scheduler_memory_capacity", "2g"}, [](auto& o) { EXPECT_EQ(o.schedulerMemoryCapacity, 2147483648LL); }},
        {{"--scheduler_memory_capacity", "3GB"}, [](auto& o) { EXPECT_EQ(o.schedulerMemoryCapacity, 3LL << 30); }},
        {{"--scheduler_memory_capacity", "7k"}, [](auto& o) { EXPECT_EQ(o.schedulerMemoryCapacity, 7168); }},
        {{"--scheduler_memory_capacity", "5M"}, [](auto& o) { EXPECT_EQ(o.schedulerMemoryCapacity, 5LL << 20); }},
        {{"--scheduler_memory_capacity", "123"}, [](auto& o) { EXPECT_EQ(o.schedulerMemoryCapacity, 123); }},
        {{"--intra_traverse_group_steal_policy", "FIRST", "--inter_traverse_group_steal_policy", "Most"},
         [](auto& o) { EXPECT_EQ(o.intraStealPolicy, 0); EXPECT_EQ(o.interStealPolicy, 1); }},
        {{"-t", "3x", "--scheduler_capacity", "12", "--traverse_group_ref_gap", "9"},
         [](auto& o) { EXPECT_EQ(o.threads, 3); EXPECT_EQ(o.schedulerCapacity, 12); EXPECT_EQ(o.traverseGroupRefGap, 9); }},
        {{"--traverse_group_ref_len", "-3"}, [](auto& o) { EXPECT_EQ(o.traverseGroupRefLen, 1); }},
        {{"--passthru", "-i", "a.bam"}, [](auto& o) { EXPECT_EQ(o.mode, kModeNonTraversal); EXPECT_EQ(o.threads, 1); }},
        {{}, [](auto& o) { EXPECT_EQ(o.mode, kModeNonTraversal); EXPECT_EQ(o.threads, 1); }},
        {{"-i", "a.bam", "--shard", "chr1:1-100"}, [](auto& o) { EXPECT_EQ(o.mode, kModeShardedTraversal); }},
        {{"--help"}, [](auto& o) { EXPECT_EQ(o.mode, kModeHelp); }},
        {{"-i", "b.bam", "--input", "a.bam", "-r", "1.fa", "-r", "2.fa"},
         [](auto& o) { EXPECT_EQ(o.inputs, (std::vector<std::string>{"b.bam", "a.bam"})); EXPECT_EQ(o.reference, "2.fa"); }},
        {{"--cram_read_options", "decode_md=0,x=1", "--cram_read_options", "decode_md=1"},
         [](auto& o) { EXPECT_EQ(o.cramReadOptions, (std::map<std::string, std::string>{{"decode_md", "1"}, {"x", "1"}})); }},
        {{"--skip_no_coor", "--progress", "2"}, [](auto& o) { EXPECT_EQ(o.skipNoCoor, 1); EXPECT_EQ(progressLevel, 2); }},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.words);
        ASSERT_FALSE(p.status) << p.err;
        SCOPED_TRACE(c.words.empty() ? "(none)" : c.words[0]);
        c.check(p.opts);
    }
}

// Flattens each contig's Interval list to (start, end) pairs so whole maps compare with one
// EXPECT_EQ.
std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> regions(
    const std::map<std::string, std::vector<Interval>>& m) {
    std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> out;
    for (const auto& [contig, list] : m)
        for (const Interval& iv : list) out[contig].emplace_back(iv.start, iv.end);
    return out;
}

// Region strings are 1-based inclusive and become 0-based half-open: chr1:1-100 is [0, 100),
// padded by 30 and clamped to [0, 130); 150-300 is [149, 300), padded to [119, 330), which merges
// into [0, 330). chr2:10 is [9, 10), giving [0, 40); the BED line is already 0-based, so 10-20
// pads to [0, 50).
TEST(DriverOptions, IntervalsAndShards) {
    using Regions = std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>>;
    test::TempDir dir;
    test::write_file(dir.file("t.bed"), "chr3\t10\t20\n");
    Parsed p = parse({"-r", "x", "--interval", "chr1:1-100,chr1:150-300", "--interval", dir.file("t.bed"),
                      "--interval", "chr2:10", "--interval_padding", "30"});
    ASSERT_FALSE(p.status) << p.err;
    ASSERT_TRUE(p.opts.intervals);
    std::map<std::string, std::vector<Interval>> m;
    p.opts.intervals->toMap(m);
    // Padded on both sides (clamped at 0), then sorted and merged; the file's
    // region is padded too.
    EXPECT_EQ(regions(m), (Regions{{"chr1", {{0, 330}}}, {"chr2", {{0, 40}}}, {"chr3", {{0, 50}}}}));
    EXPECT_EQ(p.opts.mode, kModeTraversal);

    // Shards use the same region syntax but are not padded, and any --shard switches the mode to
    // sharded traversal.
    Parsed sharded = parse({"-r", "x", "--shard", "chr1:1-1000", "--shard", "chr2:5-6"});
    ASSERT_FALSE(sharded.status) << sharded.err;
    EXPECT_EQ(sharded.opts.mode, kModeShardedTraversal);
    EXPECT_EQ(regions(sharded.opts.shards), (Regions{{"chr1", {{0, 1000}}}, {"chr2", {{4, 6}}}}));

    // A region whose end precedes its start fails with status 1 and the same message for both
    // options.
    for (const char* option : {"--interval", "--shard"}) {
        Parsed bad = parse({"-r", "x", option, "chr1:5-2"});
        EXPECT_EQ(bad.status, 1) << option;
        EXPECT_EQ(bad.err, "Error: Failed to parse interval string chr1:5-2\n") << option;
    }
}

// The temporary directory stays empty unless TALVOREN_TMPDIR or --temp_dir is given; then "/job"
// and the process id are appended, and --temp_dir wins over the variable, which is removed at the
// end so later tests start without it.
TEST(DriverOptions, TemporaryDirectoryGetsTheJobName) {
    const std::string job = "/job" + std::to_string(getpid());
    unsetenv("TALVOREN_TMPDIR");
    EXPECT_EQ(parse({"-r", "x"}).opts.tempDir, "");
    setenv("TALVOREN_TMPDIR", "/scratch", 1);
    EXPECT_EQ(parse({"-r", "x"}).opts.tempDir, "/scratch" + job);
    EXPECT_EQ(parse({"--temp_dir", "/other", "-r", "x"}).opts.tempDir, "/other" + job);
    unsetenv("TALVOREN_TMPDIR");
}

// Each --replace_rg applies to the next -i after it, stored with that input's index (0 and 1
// here); one with no later input produces the warning. releaseReadInputs frees what parsing
// created for the inputs.
TEST(DriverOptions, ReplaceReadGroupWarnsWithoutALaterInput) {
    const std::string warning = "Error: Warning: No input BAM is after option --replace_rg b=ID:b\n";
    EXPECT_EQ(parse({"-i", "a.bam", "--replace_rg", "b=ID:b"}).err, warning);
    EXPECT_EQ(parse({"--replace_rg", "b=ID:b", "-i", "a.bam"}).err, "");
    EXPECT_EQ(parse({"--replace_rg", "a=ID:a", "-i", "a.bam", "--replace_rg", "b=ID:b"}).err, warning);
    Parsed p = parse({"--replace_rg", "a=ID:a", "-i", "a.bam", "--replace_rg", "b=ID:b", "-i", "b.bam"});
    EXPECT_EQ(p.err, "");
    std::vector<std::pair<std::string, int>> modifiers;
    for (const ReadGroupModifier* m : p.opts.readGroupModifiers) modifiers.emplace_back(m->value, m->input);
    EXPECT_EQ(modifiers, (std::vector<std::pair<std::string, int>>{{"a=ID:a", 0}, {"b=ID:b", 1}}));
    releaseReadInputs(p.opts);
}

// Options act as they are read: --version ends parsing with status 0 before the invalid -t 0 is
// seen, while -t 0 first fails with status 1.
TEST(DriverOptions, OptionsActInCommandLineOrder) {
    Parsed version_first = parse({"--version", "-t", "0"});
    EXPECT_EQ(version_first.status, 0);
    EXPECT_EQ(version_first.out.rfind("driver ", 0), 0u);
    EXPECT_EQ(version_first.err, "");
    Parsed bad_first = parse({"-t", "0", "--version"});
    EXPECT_EQ(bad_first.status, 1);
    EXPECT_EQ(bad_first.err, "Invalid thread count 0\n");
}

// make_private_dir creates a directory without group or other permission bits and reuses one it
// already owns; it refuses a plain file, a symlink even to its own directory, a missing parent
// (reason from the system error text) and a directory owned by another user.
TEST(TempDir, PrivateDirectoryRules) {
    test::TempDir dir;
    std::string why;
    const std::string fresh = dir.file("job1");
    ASSERT_TRUE(make_private_dir(fresh, why)) << why;
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_TRUE(make_private_dir(fresh, why)) << why;  // our own: reused

    test::write_file(dir.file("plain"), "x");
    EXPECT_FALSE(make_private_dir(dir.file("plain"), why));
    EXPECT_EQ(why, "exists and is not a directory");

    ASSERT_EQ(symlink(fresh.c_str(), dir.file("link").c_str()), 0);
    EXPECT_FALSE(make_private_dir(dir.file("link"), why));

    EXPECT_FALSE(make_private_dir(dir.file("no/such/parent"), why));
    EXPECT_EQ(why, "No such file or directory");

    // As root every new directory belongs to the caller, so a foreign owner is made with chown;
    // otherwise the root-owned / serves.
    if (geteuid() == 0) {
        const std::string foreign = dir.file("foreign");
        ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(make_private_dir(foreign, why));
        EXPECT_EQ(why, "exists and belongs to another user");
    } else {
        EXPECT_FALSE(make_private_dir("/", why));  // owned by root
        EXPECT_EQ(why, "exists and belongs to another user");
    }
}

}  // namespace
}  // namespace talvoren
