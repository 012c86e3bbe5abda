/*
 * Tests BGZFHandle, the blocked gzip layer whose positions are virtual offsets: the compressed
 * address of a block shifted left by 16, ORed with the offset inside its uncompressed data.
 * Written streams are checked for block layout (65280 data bytes per full block, then the 28-byte
 * end marker), and for compatibility with bgzip, gzip and samtools. Reads are checked for
 * seek-and-read random access, tell at block edges, and the error text each kind of damage
 * produces. Block copy of ranges and the offset maps it records are traced through to the output,
 * and duplication across threads, flush_try, check_eof and error reporting on a full disk are
 * covered too.
 */
#include "readdata/bgzfhandle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "readdata/bgzf_test_util.h"
#include "readdata/iohandle_file.h"
#include "readdata/iohandle_memory.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using test::Block;
using test::blocks_of;
using test::bgzf_text;
using test::read_bgzf;
using test::write_bgzf;

// Each case lists the uncompressed size of every block. For example, 200000 = 3 × 65280 + 4160
// gives three full blocks, one of 4160 bytes, and the empty end marker.
TEST(BGZFHandle, BlockLayoutOfWrittenStreams) {
    struct Case {
        size_t bytes;
        std::vector<int> data_per_block;  // end-of-file block included
    } cases[] = {
        {0, {0}},
        {1, {1, 0}},
        {65280, {65280, 0}},
        {65281, {65280, 1, 0}},
        {200000, {65280, 65280, 65280, 4160, 0}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string data = bgzf_text(c.bytes);
        write_bgzf(dir.file("x.gz"), data);
        std::string file = test::read_file(dir.file("x.gz"));
        std::vector<int> sizes;
        for (const Block& b : blocks_of(file)) sizes.push_back(b.isize);
        EXPECT_EQ(sizes, c.data_per_block);
        // The last 28 bytes are the end marker for every size, including 0, where the file is
        // nothing but the marker.
        EXPECT_EQ(file.substr(file.size() - 28),
                  std::string(reinterpret_cast<const char*>(BGZFHandle::kEofBlock), 28));
        EXPECT_EQ(read_bgzf(dir.file("x.gz")), data);
    }
}

TEST(BGZFHandle, OurFilesPassBgzipAndDecompressIdentically) {
    test::TempDir dir;
    // Level -1 is the default and 0 is stored; the seed level + 2 gives different data at each
    // level.
    for (int level : {-1, 0, 1, 9}) {
        SCOPED_TRACE(level);
        std::string data = bgzf_text(300000, level + 2);
        write_bgzf(dir.file("ours.gz"), data, level);
        // bgzip -t checks the block structure, and plain gzip -dc must also read the stream, since
        // every block is a valid gzip member.
        auto t = test::run_command({"/usr/bin/bgzip", "-t", dir.file("ours.gz")});
        EXPECT_EQ(t.status, 0) << t.err;
        auto d = test::run_command({"/usr/bin/bgzip", "-dc", dir.file("ours.gz")});
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(d.out == data);
        auto g = test::run_command({"/bin/gzip", "-dc", dir.file("ours.gz")});
        EXPECT_TRUE(g.out == data);
    }
}

// Reads a whole stream remembering the virtual offset before each piece, then
// seeks back to random pieces and compares.
void check_random_access(BGZFHandle& h, const std::string& expected, bool cache) {
    // The cache flag and the seed both change between calls, so the two runs use different read
    // sizes and seek targets.
    h.set_cache(cache);
    std::vector<std::pair<off_t, size_t>> marks;  // virtual offset, data offset
    std::mt19937 rng(cache ? 5 : 6);
    std::string got;
    std::vector<char> buf(100000);
    for (;;) {
        // Each mark pairs the virtual offset before a read with the number of data bytes read so
        // far, so any mark can be sought back to and compared against expected.
        off_t v = h.seek(0, SEEK_CUR);
        marks.emplace_back(v, got.size());
        // About half the reads are under 300 bytes, landing inside blocks; the rest go up to
        // 100000 and span several blocks. A size of 0 can occur, which is why 0 ends the loop only
        // when n > 0.
        size_t n = rng() % 2 ? rng() % 300 : rng() % buf.size();
        ssize_t r = h.read(buf.data(), n);
        ASSERT_GE(r, 0) << h.strerror();
        if (r == 0 && n > 0) break;
        got.append(buf.data(), size_t(r));
    }
    ASSERT_TRUE(got == expected);
    for (int i = 0; i < 400; ++i) {
        auto [v, at] = marks[rng() % marks.size()];
        ASSERT_EQ(h.seek(v, SEEK_SET), v);
        size_t n = rng() % 70000;
        ssize_t r = h.read(buf.data(), n);
        // Near the end a read returns only what remains. For example, at = size - 10 with n = 500
        // wants 10 bytes.
        size_t want = std::min(n, expected.size() - at);
        ASSERT_EQ(r, ssize_t(want)) << h.strerror();
        ASSERT_TRUE(std::string(buf.data(), want) == expected.substr(at, want)) << v;
    }
}

TEST(BGZFHandle, BgzipFilesReadBackWithRandomAccess) {
    test::TempDir dir;
    std::string data = bgzf_text(400000, 3);
    test::write_file(dir.file("peer"), data);
    auto r = test::run_command({"/usr/bin/bgzip", "-f", dir.file("peer")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache);
        // A .gz name makes createAutoBGZF return a BGZFHandle, which the cast below confirms
        // before BGZF-only calls.
        std::unique_ptr<IOHandle> h(IOHandle::createAutoBGZF(dir.file("peer.gz").c_str(), "r"));
        ASSERT_TRUE(h);
        auto* b = dynamic_cast<BGZFHandle*>(h.get());
        ASSERT_NE(b, nullptr);
        // check_eof must not move the position (see CheckEofSeesTheEndMarker), so random access
        // still starts at offset 0.
        EXPECT_TRUE(b->check_eof());
        check_random_access(*b, data, cache);
        EXPECT_EQ(h->close(), 0);
    }
}

// samtools writes BAM as BGZF, and gzip -dc of it gives the uncompressed BAM bytes, which serve as
// the expected stream.
TEST(BGZFHandle, SamtoolsBamReadsBackIdentically) {
    test::TempDir dir;
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n";
    std::mt19937 rng(2);
    for (int i = 0; i < 3000; ++i) {
        std::string seq(100, 'A');
        for (char& c : seq) c = "ACGT"[rng() % 4];
        sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1 + i * 30) + "\t60\t100M\t*\t0\t0\t" +
               seq + "\t" + std::string(100, 'I') + "\n";
    }
    test::write_file(dir.file("in.sam"), sam);
    auto r = test::run_command({"/usr/bin/samtools", "view", "-b", "-o", dir.file("x.bam"), dir.file("in.sam")});
    ASSERT_EQ(r.status, 0) << r.err;
    // These decompressed bytes are what a BGZFHandle over the BAM must read back.
    auto raw = test::run_command({"/bin/gzip", "-dc", dir.file("x.bam")});
    ASSERT_EQ(raw.status, 0);
    BGZFHandle h(IOHandle::create(dir.file("x.bam").c_str(), "r"), -1);
    check_random_access(h, raw.out, false);
}

TEST(BGZFHandle, PositionAfterAWholeBlockIsTheNextBlockStart) {
    test::TempDir dir;
    std::string data = bgzf_text(100000);
    write_bgzf(dir.file("x.gz"), data);
    auto blocks = blocks_of(test::read_file(dir.file("x.gz")));
    BGZFHandle h(IOHandle::create(dir.file("x.gz").c_str(), "r"), -1);
    std::vector<char> buf(65280);
    ASSERT_EQ(h.read(buf.data(), buf.size()), 65280);
    // After exactly one full block, tell reports the next block's address with offset 0, not the
    // first block's address with offset 65280.
    EXPECT_EQ(h.seek(0, SEEK_CUR), blocks[1].address << 16);
    char c;
    ASSERT_EQ(h.read(&c, 1), 1);
    EXPECT_EQ(c, data[65280]);
    // One more byte moves only the low 16 bits, giving the second block's address ORed with 1.
    EXPECT_EQ(h.seek(0, SEEK_CUR), blocks[1].address << 16 | 1);
}

TEST(BGZFHandle, UsageErrorIsTransient) {
    test::TempDir dir;
    write_bgzf(dir.file("x.gz"), "hello");
    BGZFHandle h(IOHandle::create(dir.file("x.gz").c_str(), "r"), -1);
    // SEEK_END is refused with kUsageError, and write on a read handle also fails.
    EXPECT_EQ(h.seek(0, SEEK_END), -1);
    EXPECT_EQ(h.error(), BGZFHandle::kUsageError);
    EXPECT_STREQ(h.strerror(), "usage error");
    EXPECT_EQ(h.write("x", 1), -1);
    std::unique_ptr<IOHandle> d(h.dup());
    EXPECT_NE(d, nullptr);  // read handles duplicate
    char buf[16];
    // A successful read clears the usage error, so error() is back to 0 and close succeeds.
    EXPECT_EQ(h.read(buf, sizeof buf), 5);
    EXPECT_EQ(h.error(), 0);
    EXPECT_EQ(h.close(), 0);
}

TEST(BGZFHandle, ConcatenatedStreamsReadAsOne) {
    test::TempDir dir;
    write_bgzf(dir.file("a.gz"), bgzf_text(70000, 1));
    write_bgzf(dir.file("b.gz"), bgzf_text(100, 2));
    // The first stream's end marker sits in the middle here, and reading still goes on into the
    // second stream.
    test::write_file(dir.file("ab.gz"), test::read_file(dir.file("a.gz")) + test::read_file(dir.file("b.gz")));
    EXPECT_TRUE(read_bgzf(dir.file("ab.gz")) == bgzf_text(70000, 1) + bgzf_text(100, 2));
}

// Damages a valid two-block stream and reads it.
TEST(BGZFHandle, DamagedAndTruncatedStreamsFailWithTheirReason) {
    test::TempDir dir;
    std::string data = bgzf_text(70000);
    write_bgzf(dir.file("x.gz"), data);
    const std::string good = test::read_file(dir.file("x.gz"));
    auto blocks = blocks_of(good);
    ASSERT_EQ(blocks.size(), 3u);
    // 70000 bytes give blocks of 65280 and 4720 plus the end marker, so second is where the second
    // data block starts and eof is where the marker starts.
    const size_t second = size_t(blocks[1].address), eof = size_t(blocks[2].address);
    struct Case {
        const char* what;
        std::string file;
        const char* error;  // null: reads back whole
    } cases[] = {
        {"xlen 8", std::string(good).replace(second + 10, 1, "\x08"), "corrupted or invalid header"},
        {"bad magic", std::string(good).replace(second, 1, "\x1e"), "corrupted or invalid header"},
        {"wrong crc", std::string(good).replace(eof - 8, 1, "\x55"), nullptr},
        {"wrong isize", std::string(good).replace(eof - 4, 1, "\x55"), "zlib error"},
        {"cut inside a block", good.substr(0, second + 40), "truncated file"},
        {"cut inside a header", good.substr(0, second + 10), "truncated file"},
        {"cut at a block boundary", good.substr(0, eof), "truncated file"},
        {"end marker only", good.substr(eof), nullptr},
    };
    // Cases with an error must fail with exactly that text and then fail close; the others must
    // end with 0 and hand back their data.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(dir.file("bad.gz"), c.file);
        BGZFHandle h(IOHandle::create(dir.file("bad.gz").c_str(), "r"), -1);
        std::string got;
        std::vector<char> buf(10000);
        ssize_t n;
        while ((n = h.read(buf.data(), buf.size())) > 0) got.append(buf.data(), size_t(n));
        if (c.error) {
            EXPECT_EQ(n, -1);
            EXPECT_STREQ(h.strerror(), c.error);
            // After a read error, close also returns -1.
            EXPECT_EQ(h.close(), -1);
        } else {
            EXPECT_EQ(n, 0) << h.strerror();
            // The end marker alone reads back as zero bytes; the other error-free case, the
            // altered CRC, must yield all the data.
            EXPECT_EQ(got.size(), c.file == good.substr(eof) ? 0u : data.size());
        }
    }
}

// Copies ranges of a source stream into one output and checks the data and
// the recorded offset translations.
TEST(BGZFHandle, BlockCopyOfRangesConcatenates) {
    test::TempDir dir;
    std::string data = bgzf_text(300000, 4);
    write_bgzf(dir.file("src.gz"), data);
    auto blocks = blocks_of(test::read_file(dir.file("src.gz")));
    // This mapping holds because write_bgzf fills each block with 65280 bytes. For example, offset
    // 65380 is in block 1 at 100, so it maps to blocks[1].address << 16 | 100.
    auto voff = [&](size_t data_offset) {
        size_t b = data_offset / 65280;
        return off_t(blocks[b].address) << 16 | off_t(data_offset % 65280);
    };
    struct Range {
        size_t from, to;
    } ranges[] = {
        {100, 65280 * 2 + 50},        // rest of A, B whole, head of C
        {65280 * 3, 65280 * 4 + 10},  // from a block start
        {200, 300},                   // inside one block
        {65280 + 5, 65280 * 2},       // to a block start
        {0, 0},                       // nothing
        {5000, data.size()},          // through the end
    };
    BGZFHandle src(IOHandle::create(dir.file("src.gz").c_str(), "r"), -1);
    BGZFHandle out(IOHandle::create(dir.file("out.gz").c_str(), "w"), -1);
    std::string expected;
    IOHandle::OffsetMap offsets;
    std::vector<std::pair<size_t, off_t>> probes;  // source data offset, destination voffset
    for (const Range& r : ranges) {
        IOHandle::OffsetMap map;
        // Each copy appends the source data between the two virtual offsets to out, and fills map
        // with source-to-destination offset entries.
        ASSERT_EQ(out.copy(&src, voff(r.from), voff(r.to), &map), 0) << out.strerror();
        if (r.from < r.to) {
            // A non-empty range always has its start offset as the first key of the map.
            EXPECT_EQ(map.begin()->first, voff(r.from));
        }
        // Offsets in the first piece map from its entry; offsets in later blocks
        // by the address difference at the entry of the block boundary.
        for (size_t at = r.from; at < r.to; at += 9973) {
            off_t v = voff(at);
            auto it = std::prev(map.upper_bound(v));
            // For example, an entry maps block A to destination block D, and the probe lies in
            // source block B. Whole blocks are copied byte for byte, so the probe lands in block D
            // + (B - A) at the same in-block offset.
            off_t dest = (v >> 16) == (it->first >> 16)
                             ? it->second + ((v & 0xffff) - (it->first & 0xffff))
                             : ((v >> 16) - (it->first >> 16) + (it->second >> 16)) << 16 | (v & 0xffff);
            probes.emplace_back(at, dest);
        }
        expected += data.substr(r.from, r.to - r.from);
    }
    // close writes the end marker; the output can only be checked after it succeeds.
    ASSERT_EQ(out.close(), 0);
    EXPECT_TRUE(read_bgzf(dir.file("out.gz")) == expected);
    auto t = test::run_command({"/usr/bin/bgzip", "-t", dir.file("out.gz")});
    EXPECT_EQ(t.status, 0) << t.err;
    BGZFHandle check(IOHandle::create(dir.file("out.gz").c_str(), "r"), -1);
    // Each translated offset must seek exactly and yield the source byte the probe was taken from.
    for (auto [at, dest] : probes) {
        ASSERT_EQ(check.seek(dest, SEEK_SET), dest);
        char c;
        ASSERT_EQ(check.read(&c, 1), 1);
        EXPECT_EQ(c, data[at]) << at;
    }
}

TEST(BGZFHandle, CopyTranslatesOffsetsOfThreeBlockRange) {
    test::TempDir dir;
    std::string data = bgzf_text(200000, 8);
    write_bgzf(dir.file("src.gz"), data);
    auto blocks = blocks_of(test::read_file(dir.file("src.gz")));
    const off_t a = blocks[0].address, b = blocks[1].address, c = blocks[2].address;
    BGZFHandle src(IOHandle::create(dir.file("src.gz").c_str(), "r"), -1);
    BGZFHandle out(IOHandle::create(dir.file("out.gz").c_str(), "w"), -1);
    // The six-byte prefix means the destination offsets cannot equal the source offsets by chance.
    ASSERT_EQ(out.write("prefix", 6), 6);
    IOHandle::OffsetMap map;
    // This range covers the tail of block A, all of B and the head of C, so the map gets exactly
    // two entries: one at the range start and one where B begins.
    ASSERT_EQ(out.copy(&src, a << 16 | 100, c << 16 | 50, &map), 0);
    ASSERT_EQ(out.close(), 0);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.begin()->first, a << 16 | 100);
    EXPECT_EQ(std::next(map.begin())->first, b << 16);
    // Block B was copied unchanged: it sits whole in the output.
    std::string file = test::read_file(dir.file("out.gz"));
    std::string src_file = test::read_file(dir.file("src.gz"));
    // The entry's destination offset has in-block offset 0, so its top bits are the address where
    // B's compressed bytes were placed.
    off_t dest_b = std::next(map.begin())->second >> 16;
    EXPECT_EQ(file.substr(size_t(dest_b), size_t(c - b)), src_file.substr(size_t(b), size_t(c - b)));
    // Source offsets map through the entries.
    BGZFHandle check(IOHandle::create(dir.file("out.gz").c_str(), "r"), -1);
    for (auto [source, dest] : map) {
        // A source offset in block A is its in-block offset; in block B it is 65280 plus the
        // in-block offset, because A holds 65280 bytes.
        size_t at = size_t(source >> 16 == a ? (source & 0xffff) : 65280 + (source & 0xffff));
        ASSERT_EQ(check.seek(dest, SEEK_SET), dest);
        char buf[40];
        ASSERT_EQ(check.read(buf, sizeof buf), 40);
        EXPECT_EQ(std::string(buf, 40), data.substr(at, 40));
    }
    // The output is the prefix, then source data from 100 up to 50 bytes into block C.
    EXPECT_TRUE(read_bgzf(dir.file("out.gz")) == "prefix" + data.substr(100, 65280 * 2 + 50 - 100));
}

TEST(BGZFHandle, CopyNeedsABgzfSource) {
    test::TempDir dir;
    test::write_file(dir.file("plain"), "plain bytes");
    std::unique_ptr<IOHandle> plain(IOHandle::create(dir.file("plain").c_str(), "r"));
    BGZFHandle out(new MallocIOHandle(), -1);
    // copy from a non-BGZF source fails with -1.
    EXPECT_EQ(out.copy(plain.get(), 0, 5, nullptr), -1);
    EXPECT_EQ(out.error(), 0);
    // The failure is kept in the base IOHandle error (EINVAL), while BGZFHandle::error() stays 0,
    // so the two are separate error slots.
    EXPECT_EQ(out.IOHandle::error(), EINVAL);
}

TEST(BGZFHandle, CopyRestAppendsTheRemainder) {
    test::TempDir dir;
    std::string data = bgzf_text(150000, 9);
    write_bgzf(dir.file("src.gz"), data);
    BGZFHandle src(IOHandle::create(dir.file("src.gz").c_str(), "r"), -1);
    std::vector<char> buf(1234);
    ASSERT_EQ(src.read(buf.data(), buf.size()), 1234);
    BGZFHandle out(IOHandle::create(dir.file("out.gz").c_str(), "w"), -1);
    ASSERT_EQ(out.write("head", 4), 4);
    // copy_rest copies from the source's current position, here 1234 bytes in, to the end of the
    // stream.
    ASSERT_EQ(src.copy_rest(&out), 0) << src.strerror();
    ASSERT_EQ(out.close(), 0);
    EXPECT_TRUE(read_bgzf(dir.file("out.gz")) == "head" + data.substr(1234));

    // A source without its end marker is reported, not copied short.
    std::string file = test::read_file(dir.file("src.gz"));
    test::write_file(dir.file("cut.gz"), file.substr(0, file.size() - 28));
    BGZFHandle cut(IOHandle::create(dir.file("cut.gz").c_str(), "r"), -1);
    BGZFHandle out2(new MallocIOHandle(), -1);
    // Without the 28-byte end marker, copy_rest fails with "truncated file" instead of copying
    // what it has.
    EXPECT_EQ(cut.copy_rest(&out2), -1);
    EXPECT_STREQ(cut.strerror(), "truncated file");
}

TEST(BGZFHandle, DuplicatesReadIndependently) {
    test::TempDir dir;
    std::string data = bgzf_text(250000, 10);
    write_bgzf(dir.file("x.gz"), data);
    BGZFHandle h(IOHandle::create(dir.file("x.gz").c_str(), "r"), -1);
    std::vector<std::string> got(3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            std::unique_ptr<IOHandle> d(h.dup());
            // Each thread reads its own dup with a buffer of 4000 + t bytes. Every result must
            // equal the whole data, so each duplicate needs a position of its own.
            if (d) got[t] = test::read_all(d.get(), 4000 + t);
        });
    for (auto& t : threads) t.join();
    for (const std::string& g : got) EXPECT_TRUE(g == data);
}

TEST(BGZFHandle, FailedWritesFailTheClose) {
    BGZFHandle full(IOHandle::create("/dev/full", "w"), -1);
    std::string data = bgzf_text(200000);
    ssize_t w = full.write(data.data(), data.size());
    int c = full.close();
    EXPECT_TRUE(w < 0 || c < 0);
    EXPECT_EQ(c, -1);
    // error() is a bit set here; kIOError is set, and strerror gives the system text for ENOSPC.
    EXPECT_NE(full.error() & BGZFHandle::kIOError, 0);
    EXPECT_STREQ(full.strerror(), ::strerror(ENOSPC));
}

TEST(BGZFHandle, AutoLayerAndLevelsFromTheName) {
    test::TempDir dir;
    std::string data = bgzf_text(100000, 12);
    // The mode's level digits are not used by the automatic layer.
    std::unique_ptr<IOHandle> w(IOHandle::createAutoBGZF(dir.file("out.vcf.gz").c_str(), "w9"));
    ASSERT_NE(dynamic_cast<BGZFHandle*>(w.get()), nullptr);
    ASSERT_EQ(w->write(data.data(), data.size()), ssize_t(data.size()));
    ASSERT_EQ(w->close(), 0);
    write_bgzf(dir.file("default.gz"), data, -1);
    // The file written through the name with "w9" is byte-identical to one written at level -1, so
    // the 9 had no effect.
    EXPECT_TRUE(test::read_file(dir.file("out.vcf.gz")) == test::read_file(dir.file("default.gz")));

    std::unique_ptr<IOHandle> plain(IOHandle::createAutoBGZF(dir.file("out.vcf").c_str(), "w"));
    // A name without .gz gets a handle that is not a BGZFHandle.
    EXPECT_EQ(dynamic_cast<BGZFHandle*>(plain.get()), nullptr);

    // open() takes the level from the mode.
    BGZFHandle base(IOHandle::create(dir.file("unused.gz").c_str(), "w"), 6);
    // open() on an existing handle takes its level from the mode, which overrides the 6 given to
    // base.
    std::unique_ptr<IOHandle> stored(base.open(dir.file("stored.gz").c_str(), "wu"));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->write(data.data(), data.size()), ssize_t(data.size()));
    ASSERT_EQ(stored->close(), 0);
    // The stored output is larger than the data itself, yet must still read back unchanged.
    EXPECT_GT(test::read_file(dir.file("stored.gz")).size(), data.size());
    EXPECT_TRUE(read_bgzf(dir.file("stored.gz")) == data);
}

TEST(BGZFHandle, FlushTryKeepsRecordsInOneBlock) {
    MallocIOHandle* mem = new MallocIOHandle();
    BGZFHandle h(mem, -1);
    std::string rec(1000, 'r');
    for (int i = 0; i < 200; ++i) {
        // flush_try(1000) before each 1000-byte write keeps every record whole in one block. 65280
        // is not a multiple of 1000, so without it some record would be split across two blocks.
        ASSERT_EQ(h.flush_try(rec.size()), 0);
        ASSERT_EQ(h.write(rec.data(), rec.size()), 1000);
    }
    ASSERT_EQ(h.flush(), 0);
    // Every block, including the end marker with 0, holds a whole number of records.
    for (const Block& b : blocks_of(std::string(mem->data(), mem->length()))) EXPECT_EQ(b.isize % 1000, 0);
}

TEST(BGZFHandle, CheckEofSeesTheEndMarker) {
    test::TempDir dir;
    write_bgzf(dir.file("x.gz"), bgzf_text(1000));
    std::string file = test::read_file(dir.file("x.gz"));
    // Dropping one byte leaves an incomplete end marker; the three-byte file is too short to hold
    // one at all.
    test::write_file(dir.file("cut.gz"), file.substr(0, file.size() - 1));
    test::write_file(dir.file("tiny.gz"), "abc");
    struct Case {
        std::string path;
        bool eof;
    } cases[] = {{dir.file("x.gz"), true}, {dir.file("cut.gz"), false}, {dir.file("tiny.gz"), false}};
    for (const Case& c : cases) {
        BGZFHandle h(IOHandle::create(c.path.c_str(), "r"), -1);
        EXPECT_EQ(h.check_eof(), c.eof) << c.path;
        // check_eof leaves the read position at 0 whatever its answer.
        EXPECT_EQ(h.seek(0, SEEK_CUR), 0);
    }
}

}  // namespace
}  // namespace talvoren
