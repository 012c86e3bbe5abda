// The tabix and CSI index: binning, appending shard parts, chunk merging before
// saving, the file layout and loading (also of files written by the tabix tool).
#include "readdata/tabix.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <fstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/bgzfhandle.h"
#include "readdata/index_test_util.h"
#include "readdata/iohandle.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using test::Bytes;
using test::feed;
using test::Rec;

const TabixLayout kTbi{Tabix::kTbiMagic, 14, 5};
const TabixLayout kCsi{Tabix::kCsiMagic, 14, 5};

std::string decompress(const std::string& path) {
    BGZFHandle in(IOHandle::create(path.c_str(), "r"), -1);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = in.read(buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    EXPECT_EQ(n, 0) << path;
    return out;
}

void compress(const std::string& path, const std::string& content) {
    BGZFHandle out(IOHandle::create(path.c_str(), "w"), -1);
    ASSERT_EQ(out.write(content.data(), content.size()), ssize_t(content.size()));
    ASSERT_EQ(out.close(), 0);
}

TEST(Tabix, IndexTypeFromTheEnvironmentText) {
    struct Case {
        const char* text;
        int32_t magic, min_shift, depth;
    } cases[] = {
        {nullptr, Tabix::kTbiMagic, 14, 5}, {"1", Tabix::kTbiMagic, 14, 5},
        {"2", Tabix::kCsiMagic, 14, 5},     {"2:12:6", Tabix::kCsiMagic, 12, 6},
        {"2:12", Tabix::kCsiMagic, 12, 5},  {"2:12:0", Tabix::kTbiMagic, 14, 5},
        {"1:12:6", Tabix::kTbiMagic, 14, 5}, {"2:-1:5", Tabix::kTbiMagic, 14, 5},
        {"x", Tabix::kTbiMagic, 14, 5},
    };
    for (const Case& c : cases) {
        TabixLayout l = parseTabixIndexType(c.text);
        EXPECT_EQ(l.magic, c.magic) << (c.text ? c.text : "unset");
        EXPECT_EQ(l.min_shift, c.min_shift) << (c.text ? c.text : "unset");
        EXPECT_EQ(l.depth, c.depth) << (c.text ? c.text : "unset");
    }
}

TEST(Tabix, LongContigsChooseTheLayout) {
    struct Case {
        uint32_t length;
        int32_t magic, depth;
    } cases[] = {
        {1u << 29, Tabix::kTbiMagic, 5},
        {(1u << 29) + 1, Tabix::kCsiMagic, 6},
        {600000000, Tabix::kCsiMagic, 6},
        {UINT32_MAX, Tabix::kTbiMagic, 5},  // unknown length: no decision
    };
    for (const Case& c : cases) {
        Tabix index(GenomeIndex::Param{}, kTbi);
        index.setContigs({{"chr1", 0, 1000}, {"big", 0, c.length}});
        EXPECT_EQ(index.header().magic, c.magic) << c.length;
        EXPECT_EQ(index.header().depth, c.depth) << c.length;
    }
    Tabix index(GenomeIndex::Param{}, kTbi);
    try {
        index.setContigs({{"huge", 0, (1u << 31) + 1}});
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: Contig huge too long\n");
    }
}

TEST(TabixIndex, Binning) {
    Tabix::Index ci(14, 5);
    feed(ci, 0,
         {
             {100, 200, 10},      // window 0: bin 4681
             {150, 250, 20},      // same bin: its chunk grows
             {16000, 17000, 30},  // spans windows 0 and 1: bin 585 of the level above
             {16400, 16500, 40},  // window 1: bin 4682
             {16450, 40000, 50},  // windows 1 to 2: back to bin 585, a second chunk
         });
    std::map<uint32_t, std::vector<Chunk>> bins;
    for (const auto& b : ci.bins) bins[b.first] = b.second.chunks;
    EXPECT_EQ(bins, (std::map<uint32_t, std::vector<Chunk>>{
                        {585, {{20, 30}, {40, 50}}}, {4681, {{0, 20}}}, {4682, {{30, 40}}}}));
    EXPECT_EQ(ci.linear, (std::vector<off_t>{0, 20, 40}));
    EXPECT_EQ(ci.count, 5);

    Tabix::Index small(14, 5);
    small.start(0);
    try {
        small.add(100, (1u << 29) + 1, 10);
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: Locus 536870913 out of range\n");
    }
}

TEST(TabixIndex, Optimize) {
    // Two records in one deepest-level bin, 0x8000 compressed bytes apart, and
    // one in a bin whose chunk spans three blocks.
    auto make = [] {
        auto ci = std::make_unique<Tabix::Index>(14, 5);
        feed(*ci, 0, {{100, 200, off_t(0x8000) << 16}, {20000, 20001, off_t(0x40000) << 16}});
        return ci;
    };
    {
        auto ci = make();
        ci->optimize(0, true);  // a partial output: saved exactly as built
        EXPECT_EQ(ci->bins.size(), 2u);
        EXPECT_EQ(ci->bins.count(4681), 1u);
    }
    {
        auto ci = make();
        ci->optimize(0x10000, true);
        // Bin 4681 spans 0x8000 compressed bytes: folded into 585, which had no
        // records, and on up to the top bin; 4682 spans 0x38000 and stays, with
        // its first-record offset.
        ASSERT_EQ(ci->bins.size(), 2u);
        EXPECT_EQ(ci->bins.at(0).chunks, (std::vector<Chunk>{{0, off_t(0x8000) << 16}}));
        EXPECT_EQ(ci->bins.at(0).loffset, 0u);
        EXPECT_EQ(ci->bins.at(4682).chunks, (std::vector<Chunk>{{off_t(0x8000) << 16, off_t(0x40000) << 16}}));
        EXPECT_EQ(ci->bins.at(4682).loffset, uint64_t(0x8000) << 16);
    }
}

std::vector<Rec> randomRecords(std::mt19937& rng, int n) {
    std::vector<Rec> recs;
    uint32_t pos = rng() % 50000;
    off_t off = 0;
    for (int i = 0; i < n; ++i) {
        pos += rng() % (rng() % 4 == 0 ? 200000 : 3000);
        uint32_t len = 1 + (rng() % 9 == 0 ? rng() % 40000 : rng() % 5);
        off += 1000 + rng() % 30000;  // stands for virtual offsets
        recs.push_back({pos, pos + len, off});
    }
    return recs;
}

TEST(TabixIndex, PartsAppendedEqualTheWholeOnceOptimized) {
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        std::vector<Rec> recs = randomRecords(rng, 300);
        Tabix::Index whole(14, 5), parts(14, 5);
        feed(whole, 0, recs);
        parts.start(0);
        size_t from = 0;
        off_t base = 0;
        while (from < recs.size()) {
            size_t to = std::min(recs.size(), from + 1 + rng() % 50);
            Tabix::Index part(14, 5);
            part.start(0);
            for (size_t i = from; i < to; ++i) part.add(recs[i].s, recs[i].e, recs[i].end - base);
            part.done();
            parts.add(part, BlockMap());
            base = recs[to - 1].end;
            from = to;
        }
        parts.done();
        whole.optimize(0x10000, true);
        parts.optimize(0x10000, true);
        ASSERT_EQ(parts.bins.size(), whole.bins.size()) << round;
        for (const auto& b : whole.bins) {
            ASSERT_EQ(parts.bins.count(b.first), 1u) << round << " bin " << b.first;
            EXPECT_EQ(parts.bins.at(b.first).chunks, b.second.chunks) << round << " bin " << b.first;
            EXPECT_EQ(parts.bins.at(b.first).loffset, b.second.loffset) << round << " bin " << b.first;
        }
        // Windows below the first stored one stand for it.
        std::vector<off_t> lw(whole.linear), lp(parts.linear);
        lw.insert(lw.begin(), size_t(whole.origin), whole.linear.front());
        lp.insert(lp.begin(), size_t(parts.origin), parts.linear.front());
        EXPECT_EQ(lp, lw) << round;
        EXPECT_EQ(parts.count, whole.count);
        EXPECT_EQ(parts.end_offset, whole.end_offset);
    }
}

TEST(TabixIndex, TrimDropsWhatLiesBeforeTheNewStart) {
    Tabix::Index ci(14, 5);
    feed(ci, 0, {{100, 101, 10}, {200, 201, 20}, {16500, 16501, 30}});
    ci.trim(2, 20);
    EXPECT_EQ(ci.count, 1);
    EXPECT_EQ(ci.start_offset, 20);
    EXPECT_EQ(ci.bins.count(4681), 0u);
    EXPECT_EQ(ci.bins.at(4682).chunks, (std::vector<Chunk>{{20, 30}}));
    EXPECT_EQ(ci.linear, (std::vector<off_t>{20, 20}));
}

TEST(Tabix, GoldenTbiWithMetadataPseudoBin) {
    test::TempDir dir;
    const std::string data = dir.file("out.vcf.gz");
    test::write_file(data + ".csi", "stale");
    test::write_file(data + ".idx", "stale");
    // A partial output's index: saved as built, no chunk merging.
    Tabix index(GenomeIndex::Param{"vcf", true, false, false}, kTbi);
    index.setContigs({{"chr1", 0, 100000}, {"chr2", 0, 100000}});
    auto* ci = index.newContigIndex("chr2");
    feed(*ci, 100, {{100, 101, 200}, {20000, 20002, 300}});
    index.addContigIndex(ci);
    ASSERT_TRUE(index.save(data.c_str()));
    Bytes expected;
    expected.i32(Tabix::kTbiMagic).i32(1).i32(2).i32(1).i32(2).i32(2).i32('#').i32(0).i32(5).str("chr2");
    expected.i32(3);
    expected.u32(4681).i32(1).i64(100).i64(200);
    expected.u32(4682).i32(1).i64(200).i64(300);
    expected.u32(37450).i32(2).i64(100).i64(300).i64(2).i64(0);
    expected.i32(2).i64(100).i64(200);
    expected.i64(0);
    EXPECT_EQ(decompress(data + ".tbi"), expected.data());
    EXPECT_FALSE(std::ifstream(data + ".csi").good()) << "stale index of the other layout";
    EXPECT_FALSE(std::ifstream(data + ".idx").good()) << "stale linear index";
}

TEST(Tabix, GoldenCsi) {
    test::TempDir dir;
    const std::string data = dir.file("out.bed.gz");
    Tabix index(GenomeIndex::Param{}, kCsi);  // preset from the name: bed
    auto* ci = index.newContigIndex("c");
    feed(*ci, 0, {{5, 9, 70}});
    index.addContigIndex(ci);
    ASSERT_TRUE(index.save(data.c_str()));
    Bytes expected;
    expected.i32(Tabix::kCsiMagic).i32(14).i32(5).i32(2 + 28);
    expected.i32(0x10000).i32(1).i32(2).i32(3).i32('#').i32(0).i32(2).str("c").i32(1);
    expected.i32(2);
    expected.u32(4681).i64(0).i32(1).i64(0).i64(70);
    expected.u32(37450).i64(0).i32(2).i64(0).i64(70).i64(1).i64(0);
    expected.i64(0);
    EXPECT_EQ(decompress(data + ".csi"), expected.data());
}

// Whether every record overlapping [b, e) lies inside one of the chunks.
bool chunksHoldRegion(const std::vector<Rec>& recs, uint32_t b, uint32_t e, const std::vector<Chunk>& chunks) {
    for (size_t i = 0; i < recs.size(); ++i) {
        if (recs[i].s >= e || recs[i].e <= b) continue;
        off_t from = i ? recs[i - 1].end : 0, to = recs[i].end;
        bool held = false;
        for (const Chunk& c : chunks) held = held || (c.first <= from && to <= c.second);
        if (!held) return false;
    }
    return true;
}

TEST(Tabix, SavedIndexLoadsAndFindsEveryRecordOfARegion) {
    for (const TabixLayout& layout : {kTbi, kCsi}) {
        test::TempDir dir;
        const std::string data = dir.file("x.vcf.gz");
        std::mt19937 rng(5);
        std::vector<Rec> recs = randomRecords(rng, 200);
        Tabix saved(GenomeIndex::Param{"vcf", false, false, false}, layout);
        auto* ci = saved.newContigIndex("chr7");
        feed(*ci, 0, recs);
        saved.addContigIndex(ci);
        ASSERT_TRUE(saved.save(data.c_str()));
        Tabix loaded(GenomeIndex::Param{}, kTbi);
        ASSERT_TRUE(loaded.load(data.c_str()));
        EXPECT_EQ(loaded.header().magic, layout.magic);
        EXPECT_EQ(loaded.recordCount(), 200);  // from the pseudo-bin
        auto* lci = loaded.getContigIndex("chr7");
        ASSERT_NE(lci, nullptr);
        EXPECT_EQ(lci->start_offset, 0);
        EXPECT_EQ(lci->end_offset, recs.back().end);
        for (uint32_t b = 0; b < recs.back().e + 10; b += 12347) {
            std::vector<Chunk> chunks;
            lci->query(b, b + 5000, chunks);
            EXPECT_TRUE(chunksHoldRegion(recs, b, b + 5000, chunks)) << b;
        }
        loaded.release(lci);
    }
}

TEST(Tabix, LoadFailuresAndVariants) {
    test::TempDir dir;
    const std::string data = dir.file("in.vcf.gz");
    Bytes head;
    head.i32(Tabix::kTbiMagic).i32(1).i32(2).i32(1).i32(2).i32(2).i32('#').i32(0).i32(3).str("c1");
    Bytes body;  // one bin with one chunk, no windows
    body.i32(1).u32(4681).i32(1).i64(0).i64(100).i32(0);
    Bytes csi;
    csi.i32(Tabix::kCsiMagic).i32(14).i32(5).i32(28).i32(2).i32(1).i32(2).i32(2).i32('#').i32(0).i32(0).i32(0);
    struct Case {
        const char* what;
        const char* suffix;
        std::string content;
        bool ok;
        std::string message;
    } cases[] = {
        {"with trailer", ".tbi", head.data() + body.data() + Bytes().i64(0).data(), true, ""},
        {"without trailer", ".tbi", head.data() + body.data(), true, ""},
        {"CSI content named .tbi", ".tbi", csi.data(), false, "File " + data + ".tbi is not a tabix file\n"},
        {"CSI", ".csi", csi.data(), true, ""},
        {"unknown magic", ".tbi", Bytes().i32(7).data(), false,
         "Failed to load header from tabix file " + data + ".tbi: unknown magic\n"},
        {"block cut short", ".tbi", head.data() + body.data().substr(0, 10), false,
         "Failed to load indices from tabix file " + data + ".tbi: file truncated\n"},
        {"names do not match the count", ".tbi",
         Bytes().i32(Tabix::kTbiMagic).i32(2).i32(2).i32(1).i32(2).i32(2).i32('#').i32(0).i32(3).str("c1").data() +
             body.data(),
         false, "Failed to load indices from tabix file " + data + ".tbi: names do not match the reference count\n"},
        {"negative bin count", ".tbi", head.data() + Bytes().i32(-5).data(), false,
         "Failed to load indices from tabix file " + data + ".tbi: file truncated\n"},
    };
    for (const Case& c : cases) {
        unlink((data + ".tbi").c_str());
        unlink((data + ".csi").c_str());
        compress(data + c.suffix, c.content);
        Tabix index(GenomeIndex::Param{}, kTbi);
        test::CaptureFd err(2);
        bool ok = index.load(data.c_str());
        EXPECT_EQ(err.finish(), c.message) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
    }
}

// POS of the n-th record of the tool-indexed file.
int toolPos(int i) { return 1000 + 997 * i; }

// A VCF with one contig of `n` records, compressed and indexed by the tabix tool.
std::string toolIndexedVcf(const test::TempDir& dir, int n, bool csi) {
    std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000000>\n"
                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (int i = 0; i < n; ++i) vcf += "chr1\t" + std::to_string(toolPos(i)) + "\t.\tA\tC\t.\t.\t.\n";
    std::string path = dir.file(csi ? "tool_csi.vcf.gz" : "tool.vcf.gz");
    compress(path, vcf);
    std::vector<std::string> cmd{"/usr/bin/tabix", "-f", "-p", "vcf"};
    if (csi) cmd.push_back("-C");
    cmd.push_back(path);
    auto r = test::run_command(cmd);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

// POS of every record read from the chunks of `path`.
std::set<int> positionsInChunks(const std::string& path, const std::vector<Chunk>& chunks) {
    std::set<int> out;
    BGZFHandle in(IOHandle::create(path.c_str(), "r"), -1);
    for (const Chunk& c : chunks) {
        EXPECT_EQ(in.seek(c.first, SEEK_SET), c.first);
        char line[256];
        while (in.seek(0, SEEK_CUR) < c.second) {
            ssize_t n = in.read_until(line, sizeof line - 1, '\n');
            if (n <= 0) break;
            line[n] = 0;
            if (line[0] != '#') out.insert(atoi(strchr(line, '\t') + 1));
        }
    }
    return out;
}

TEST(Tabix, LoadsIndexesOfTheTabixTool) {
    test::TempDir dir;
    for (bool csi : {false, true}) {
        std::string path = toolIndexedVcf(dir, 5000, csi);
        Tabix index(GenomeIndex::Param{}, kTbi);
        ASSERT_TRUE(index.load(path.c_str()));
        EXPECT_EQ(index.header().magic, csi ? Tabix::kCsiMagic : Tabix::kTbiMagic);
        EXPECT_EQ(index.recordCount(), 5000);  // the tool's pseudo-bin
        auto* ci = index.getContigIndex("chr1");
        ASSERT_NE(ci, nullptr);
        auto* ti = dynamic_cast<Tabix::Index*>(ci);
        EXPECT_EQ(ti->bins.count(ti->metaBin()), 0u) << "pseudo-bin is no data bin";
        for (uint32_t b : {0u, 2000000u, 4980000u}) {
            std::vector<Chunk> chunks;
            ASSERT_TRUE(ci->query(b, b + 3000, chunks)) << b;
            std::set<int> found = positionsInChunks(path, chunks);
            for (int i = 0; i < 5000; ++i) {
                if (toolPos(i) - 1 >= int(b) && toolPos(i) - 1 < int(b) + 3000) {
                    EXPECT_EQ(found.count(toolPos(i)), 1u) << toolPos(i);
                }
            }
        }
        index.release(ci);
    }
}

TEST(Tabix, LazyModeLoadsContigsOnlyWhileInUse) {
    test::TempDir dir;
    // Small index files are loaded whole; large ones contig by contig.
    for (int n : {50, 100000}) {
        std::string path = toolIndexedVcf(dir, n, false);
        Tabix index(GenomeIndex::Param{"", false, true, true}, kTbi);
        ASSERT_TRUE(index.load(path.c_str()));
        auto* ci = dynamic_cast<Tabix::Index*>(index.getContigIndex("chr1"));
        ASSERT_NE(ci, nullptr);
        bool lazy = n == 100000;
        EXPECT_EQ(ci->refcnt, lazy ? 1 : 0) << n;
        EXPECT_FALSE(ci->bins.empty());
        std::vector<Chunk> chunks;
        EXPECT_TRUE(ci->query(5000, 6000, chunks));
        index.release(ci);
        EXPECT_EQ(ci->bins.empty(), lazy) << n;
        EXPECT_EQ(ci->origin, lazy ? -1 : ci->origin);
    }
}

}  // namespace
}  // namespace talvoren
