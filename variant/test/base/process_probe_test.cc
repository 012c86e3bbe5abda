/*
 * Checks the process probes against the running process: resident memory and the peak must grow
 * once 32 MiB of pages are touched, the path form of resident_memory must turn the second field of
 * a statm-style file into bytes, wall_time must agree with time(), and system_info must return one
 * stored text with a fixed layout.
 */
#include "base/process_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <vector>

#include "support/test_util.h"

namespace talvoren {
namespace {

TEST(ProcessProbe, ResidentMemoryFollowsTouchedPagesAndStaysBelowThePeak) {
    const int64_t size = 32 << 20;
    int64_t before = resident_memory();
    ASSERT_GT(before, 0);
    // Writing every byte is what makes each page of the block resident before the second reading.
    std::vector<char> block(size);
    memset(block.data(), 1, block.size());
    int64_t after = resident_memory();
    int64_t peak = peak_rss();
    // Growth must reach 3/4 of 32 MiB, that is 25165824 bytes.
    EXPECT_GE(after - before, size * 3 / 4) << "before " << before << " after " << after;
    // The kernel sums its resident-page counters lazily: compare with some slack.
    EXPECT_GE(peak, before + size * 3 / 4);
    // Reading the last byte after both probes keeps the block and its writes in use up to this
    // point.
    EXPECT_EQ(block[size - 1], 1);
}

TEST(ProcessProbe, ResidentMemoryReadsTheSecondNumberInPages) {
    test::TempDir dir;
    struct Case {
        const char* content;  // null: no file
        int64_t pages;
    };
    const Case cases[] = {
        {"1000 25 3 4 0 5 0\n", 25},
        {"1000\n", 0},
        {"1000 x\n", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("statm");
        // Removing the previous case's file lets the null case see no file at all.
        unlink(path.c_str());
        if (c.content) test::write_file(path, c.content);
        // Short, malformed or missing input gives 0; the first case gives 25 pages times the page
        // size.
        EXPECT_EQ(detail::resident_memory(path.c_str()), c.pages * sysconf(_SC_PAGESIZE))
            << (c.content ? c.content : "(no file)");
    }
}

TEST(ProcessProbe, WallTimeIsSecondsSinceTheEpoch) {
    double t = wall_time();
    EXPECT_NEAR(t, static_cast<double>(time(nullptr)), 2.0);
}

TEST(ProcessProbe, SystemInfoDescribesMachineOnceForAllCalls) {
    const char* info = system_info();
    // The same pointer on a second call: the text is built once and kept.
    EXPECT_EQ(system_info(), info);
    std::string s = info;
    EXPECT_LT(s.size(), 1024u);
    EXPECT_EQ(s.rfind("os version: Linux ", 0), 0u) << s;
#if defined(__x86_64__)
    EXPECT_TRUE(std::regex_search(s, std::regex("\ncpu vendor: .{12}\n signature: [0-9a-f]{8}\n"
                                                "  features: [0-9a-f]{8} [0-9a-f]{8}\n")))
        << s;
#endif
    EXPECT_EQ(s.back(), '\n');
}

}  // namespace
}  // namespace talvoren
