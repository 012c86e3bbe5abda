/*
 * Test helpers for BGZF: deterministic text-like data, writing a stream through `BGZFHandle` in
 * uneven pieces, reading one back, and splitting a compressed file into its blocks by the size
 * fields in each block header and trailer.
 */
#include "readdata/bgzf_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "readdata/bgzfhandle.h"

namespace talvoren::test {

std::string bgzf_text(size_t n, unsigned seed) {
    // A small fixed word list, chosen from by a seeded mt19937, makes the output compressible and
    // the same on every run for a given seed.
    static const char* const words[] = {"chr1\t", "12345\t", "ACGT", "TTGCA", "PASS\t", "0/1:", "\n", "rs99\t"};
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) s += words[rng() % 8];
    // The last word can overshoot `n`, so the string is cut back to exactly `n` bytes.
    s.resize(n);
    return s;
}

void write_bgzf(const std::string& path, const std::string& data, int level) {
    IOHandle* inner = IOHandle::create(path.c_str(), "w");
    ASSERT_NE(inner, nullptr) << path;
    BGZFHandle h(inner, level);
    // Seeding from the data size makes the piece pattern repeatable. About two thirds of the
    // pieces are under 500 bytes and the rest up to 100,000, so writes both fill and span blocks.
    std::mt19937 rng(unsigned(data.size()));
    for (size_t done = 0; done < data.size();) {
        size_t n = std::min(data.size() - done, size_t(rng() % 3 ? rng() % 500 : rng() % 100000));
        ASSERT_EQ(h.write(data.data() + done, n), ssize_t(n)) << h.strerror();
        done += n;
    }
    ASSERT_EQ(h.close(), 0) << h.strerror();
}

std::string read_all(IOHandle* h, size_t piece) {
    std::string s;
    std::vector<char> buf(piece);
    ssize_t n;
    while ((n = h->read(buf.data(), piece)) > 0) s.append(buf.data(), size_t(n));
    EXPECT_EQ(n, 0) << h->strerror();
    return s;
}

std::string read_bgzf(const std::string& path) {
    IOHandle* inner = IOHandle::create(path.c_str(), "r");
    EXPECT_NE(inner, nullptr) << path;
    if (!inner) return {};
    BGZFHandle h(inner, -1);
    // 7777 is a piece size that does not line up with block boundaries.
    std::string s = read_all(&h, 7777);
    EXPECT_EQ(h.close(), 0) << h.strerror();
    return s;
}

std::vector<Block> blocks_of(const std::string& file) {
    std::vector<Block> out;
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    // 18 bytes is the fixed BGZF header with its block-size field. Bytes 16 and 17 hold the total
    // block size minus one, little-endian.
    for (size_t at = 0; at + 18 <= file.size();) {
        int size = (p[at + 16] | p[at + 17] << 8) + 1;
        // A truncated last block ends the list instead of being read past the buffer.
        if (at + size_t(size) > file.size()) break;
        const unsigned char* f = p + at + size - 4;
        // The last four bytes of a block are its uncompressed length, little-endian.
        int isize = int(f[0] | f[1] << 8 | f[2] << 16 | uint32_t(f[3]) << 24);
        out.push_back({off_t(at), size, isize});
        at += size_t(size);
    }
    return out;
}

}  // namespace talvoren::test
