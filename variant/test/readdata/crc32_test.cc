/*
 * Checks that the three CRC-32 routines and the streaming Crc32Stream match zlib's crc32 on the
 * standard check string, on every start offset below 16 and every length up to 300, when
 * continuing from a running CRC, and on data that ends at an unreadable page. It also checks that
 * routine selection follows the processor flags and an environment value.
 */
#include "readdata/crc32.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace talvoren {
namespace {

// zlib's crc32 is the oracle that every routine is compared with.
uint32_t reference(uint32_t crc, const unsigned char* p, size_t n) {
    return uint32_t(crc32(crc, p, uInt(n)));
}

struct Impl {
    const char* name;
    Crc32Routine routine;
};
const Impl kImpls[] = {{"zlib", crc32_zlib}, {"fold", crc32_fold}, {"select", crc32_select}};

TEST(Crc32, CheckValueOnEveryPath) {
    const char* digits = "123456789";
    // 0xcbf43926 is the standard CRC-32 check value for the nine ASCII digits.
    for (const Impl& impl : kImpls) EXPECT_EQ(impl.routine(0, digits, 9), 0xcbf43926u) << impl.name;
    Crc32Stream s;
    s.update(digits, 4);
    s.update(digits + 4, 5);
    uint32_t out = 0;
    EXPECT_EQ(s.final(&out), 0xcbf43926u);
    EXPECT_EQ(out, 0xcbf43926u);
    // A null pointer with zero length must return the seed unchanged.
    EXPECT_EQ(crc32_select(0, nullptr, 0), 0u);
}

TEST(Crc32, FoldKernelFollowsTheProcessorFlags) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line) && line.rfind("flags", 0) != 0) {
    }
    // The trailing space lets the last flag on the line match the space-bounded searches.
    line += " ";
    bool has = line.find(" pclmulqdq ") != std::string::npos && line.find(" ssse3 ") != std::string::npos &&
               line.find(" sse4_1 ") != std::string::npos;
    EXPECT_EQ(crc32_fold_available(), has);
}

TEST(Crc32, EveryLengthAndAlignmentMatchesZlib) {
    std::mt19937 rng(42);
    // The buffer has room for every start up to 15 plus a length up to 300, and for the 4096-byte
    // run at offset 3.
    std::vector<unsigned char> buf(300 + 16 + 4096);
    for (auto& b : buf) b = uint8_t(rng());
    for (const Impl& impl : kImpls) {
        SCOPED_TRACE(impl.name);
        for (size_t start = 0; start < 16; ++start) {
            for (size_t len = 0; len <= 300; ++len) {
                const unsigned char* p = buf.data() + start;
                ASSERT_EQ(impl.routine(0, p, len), reference(0, p, len)) << start << " " << len;
                // Continuing from a running CRC gives the same as one pass.
                uint32_t head = reference(0, buf.data(), start);
                // head is the CRC of the first start bytes, so using it as the seed must give the
                // same result as one pass over start plus len bytes.
                ASSERT_EQ(impl.routine(head, p, len), reference(0, buf.data(), start + len));
            }
        }
        EXPECT_EQ(impl.routine(0, buf.data() + 3, 4096), reference(0, buf.data() + 3, 4096));
    }
}

TEST(Crc32, FoldNeverReadsPastTheEnd) {
    // Data ending exactly at a page followed by an inaccessible page.
    long page = sysconf(_SC_PAGESIZE);
    void* m = mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    unsigned char* base = static_cast<unsigned char*>(m);
    for (long i = 0; i < page; ++i) base[i] = uint8_t(i * 7 + 1);
    // With the second page unreadable, any load past the data's end faults the test.
    ASSERT_EQ(mprotect(base + page, size_t(page), PROT_NONE), 0);
    // The lengths sit on and around multiples of 16 and 64.
    for (size_t len : {1, 15, 16, 63, 64, 65, 127, 200, 1000}) {
        const unsigned char* p = base + page - len;
        EXPECT_EQ(crc32_fold(0, p, len), reference(0, p, len)) << len;
    }
    munmap(m, size_t(2 * page));
}

TEST(Crc32, EnvironmentValueChoosesTheRoutine) {
    struct Case {
        const char* value;
        Crc32Routine expected;
    } cases[] = {{nullptr, crc32_zlib}, {"intel", crc32_fold}, {"Intel", crc32_zlib},
                 {"intel2", crc32_zlib}, {"", crc32_zlib}};
    for (const Case& c : cases)
        EXPECT_EQ(crc32_routine_for(c.value), c.expected) << (c.value ? c.value : "(unset)");
}

TEST(Crc32, StreamOfAnySplitEqualsOnePass) {
    std::string data(2600, '\0');  // the splits cover 2500, then 10 more
    std::mt19937 rng(1);
    for (char& c : data) c = char(rng());
    const std::vector<std::vector<size_t>> splits = {
        {1, 63, 64, 65, 1000}, {1000, 65, 64, 63, 1}, {64, 64, 64}, {0, 200, 0, 7}, {2500}};
    for (const auto& split : splits) {
        Crc32Stream s;
        size_t off = 0;
        for (size_t n : split) {
            s.update(data.data() + off, n);
            off += n;
        }
        EXPECT_EQ(s.final(), reference(0, reinterpret_cast<const unsigned char*>(data.data()), off));
        // Adding after final continues the same CRC.
        s.update(data.data() + off, 10);
        EXPECT_EQ(s.final(), reference(0, reinterpret_cast<const unsigned char*>(data.data()), off + 10));
    }
    Crc32Stream fresh;
    // Calling final on a stream that was given no data yields 0.
    EXPECT_EQ(fresh.final(), 0u);
}

}  // namespace
}  // namespace talvoren
