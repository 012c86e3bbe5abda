// Writing VCF and GVCF outputs shard by shard: random sorted streams cut into
// parts of several sizes, written by engines on task pools of 1 and 8 workers
// and merged in shard order, give the same output as one part per contig; the
// indexes answer region queries of the tabix and bcftools tools; partial GVCF
// files of sharded runs merge into the unsharded output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/coop/pool_workers.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/genome_index.h"
#include "readdata/vcf_record.h"
#include "readdata/vcf_test_util.h"
#include "readdata/vcfwriter.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// ---- the genome and its calls ----

struct Variant {
    uint32_t pos, len;
};

struct ContigModel {
    std::string name;
    uint32_t length;
    std::map<uint32_t, uint32_t> variants;  // position -> REF length
    std::vector<int32_t> gq, dp;            // per position (GVCF contigs only)
};

char refBase(const std::string& contig, uint32_t i) {
    // Mixes the position and the contig name's length with fixed multipliers and picks one of four
    // bases from bits 13-14. Every shard therefore computes the same reference text for a
    // position.
    uint32_t h = i * 2654435761u + uint32_t(contig.size()) * 40503u;
    return "ACGT"[(h >> 13) & 3];
}

std::string refText(const std::string& contig, uint32_t pos, uint32_t len) {
    std::string s;
    for (uint32_t i = 0; i < len; ++i) s.push_back(refBase(contig, pos + i));
    return s;
}

// Variants in [from, to), none crossing a multiple of 1000 (the shard edges),
// about one per `spacing` bases.
void addVariants(std::mt19937& rng, ContigModel& c, uint32_t from, uint32_t to, uint32_t spacing) {
    // The first variant falls in [from, from + spacing).
    uint32_t p = from + rng() % spacing;
    while (p < to) {
        // Usually 1. With chance 1/4 it adds 0-3, giving lengths 1 to 4.
        uint32_t len = 1 + (rng() % 4 == 0 ? rng() % 4 : 0);
        uint32_t edge = (p / 1000 + 1) * 1000;
        // The variant is clipped at the next multiple of 1000. For example, p = 998 with len 4
        // becomes len 2, ending at 1000.
        if (p + len > edge) len = edge - p;
        // A variant that would cross `to` stops the loop instead of being clipped.
        if (p + len > to) break;
        c.variants[p] = len;
        // Variants are at least one base apart, so a reference position always lies between two
        // records.
        p += len + 1 + rng() % (2 * spacing);
    }
}

// Genotype qualities in runs, so that blocks span many positions.
void addReferenceCalls(std::mt19937& rng, ContigModel& c) {
    c.gq.resize(c.length);
    c.dp.resize(c.length);
    uint32_t i = 0;
    while (i < c.length) {
        // Runs are 1 to 300 positions long. One run in three gets a GQ of 0-119, the rest 99-103,
        // and about one position in 20 breaks its run with a GQ of 0-99.
        uint32_t run = 1 + rng() % 300;
        int32_t g = rng() % 3 == 0 ? int32_t(rng() % 120) : int32_t(99 + rng() % 5);
        for (uint32_t k = 0; k < run && i < c.length; ++k, ++i) {
            c.gq[i] = rng() % 20 == 0 ? int32_t(rng() % 100) : g;
            c.dp[i] = 10 + int32_t(rng() % 30);
        }
    }
}

std::vector<Contig> contigList(const std::vector<ContigModel>& g) {
    std::vector<Contig> out;
    for (const ContigModel& c : g) out.push_back(Contig{c.name.c_str(), 0, c.length});
    return out;
}

// ---- engines ----

struct Shard {
    // An index into the genome vector and a 0-based [begin, end) range.
    size_t contig;
    uint32_t begin, end;
};

void writeVariant(VCFWriter& w, const ContigModel& c, uint32_t pos, uint32_t len) {
    std::string ref = refText(c.name, pos, len);
    // The scope registers [pos, pos + len) with the writer's index. The printed POS is pos + 1.
    VCFWriter::RecordScope rec(&w, pos, pos + len);
    // ALT is chosen to differ from REF's first base, and DP depends only on the position, so every
    // run prints identical records.
    rec.printf("%s\t%u\t.\t%s\t%s\t50\tPASS\tDP=%u\tGT:DP:GQ:PL\t0/1:%u:50:50,0,50\n", c.name.c_str(), pos + 1,
               ref.c_str(), ref[0] == 'A' ? "C" : "A", 10 + pos % 17, 10 + pos % 17);
}

// The GVCF engine of one shard: reference blocks by GQ band, the shard's first
// block and the block open at its end held back for the writer.
class GvcfEngine {
public:
    GvcfEngine(VCFWriter& w, const ContigModel& c) : w_(w), c_(c) {}

    // lead_ becomes the Result's head and cur_ its tail, the two blocks the writer joins with the
    // neighbouring shards. run must start from cleared state because one engine may be reused.
    void run(uint32_t begin, uint32_t end, GVCFWriter::Result& r) {
        reset(lead_, -1);
        reset(cur_, 0);
        haveLead_ = false;
        for (uint32_t i = begin; i < end;) {
            auto v = c_.variants.find(i);
            if (v != c_.variants.end()) {
                variant(i, v->second);
                i += v->second;
            } else {
                reference(i++);
            }
        }
        // At the contig's end the open block is flushed, because no later shard can continue it.
        // Otherwise it stays held as the tail.
        if (positions(cur_)) {
            if (end == c_.length) {
                flush();
            } else if (!haveLead_) {
                // If the shard wrote nothing before, its head is an empty block at the tail's
                // start.
                reset(lead_, cur_.start);
                haveLead_ = true;
            }
        } else if (!haveLead_) {
            reset(lead_, int32_t(end));
            reset(cur_, int32_t(end));
        }
        r.head = lead_;
        r.tail = cur_;
    }

private:
    // The comparison is unsigned, so a reversed block (start > end) and one starting at -1 both
    // count as having no positions.
    static bool positions(const GQBlock& b) { return uint32_t(b.start) < uint32_t(b.end); }
    static void reset(GQBlock& b, int32_t at) {
        b = GQBlock();
        b.start = b.end = at;
    }
    // Limits 1, 2, ..., 59, 60, 70, 80, 90, 99 and INT_MAX.
    static void band(int gq, int32_t& low, int32_t& high) {
        if (gq < 60) {
            low = gq;
            high = gq + 1;
        } else if (gq < 90) {
            low = gq / 10 * 10;
            high = low + 10;
        } else if (gq < 99) {
            low = 90;
            high = 99;
        } else {
            low = 99;
            high = INT_MAX;
        }
    }

    void flush() {
        // The shard's first finished block is held as the head rather than written, because it may
        // join the previous shard's tail.
        if (!haveLead_) {
            lead_ = cur_;
            haveLead_ = true;
        } else {
            VariantContext vc(cur_, c_.name, "samples");
            vc.write(w_.output(), {"samples"});
            // Written blocks must be registered by hand, since they are printed to the output
            // directly and not through a RecordScope.
            w_.registerRecord(uint32_t(cur_.start), uint32_t(cur_.end));
        }
        reset(cur_, cur_.end);
    }

    void variant(uint32_t pos, uint32_t len) {
        // An open block ends at the variant. With no head yet, an empty head at pos shows that the
        // shard begins with a record.
        if (positions(cur_)) {
            flush();
        } else if (!haveLead_) {
            reset(lead_, int32_t(pos));
            haveLead_ = true;
        }
        writeVariant(w_, c_, pos, len);
        // Left behind the record: the next block may begin at its end.
        reset(cur_, int32_t(pos));
        // This leaves a reversed block, as Inv does. For example, pos 180 with len 1 gives start
        // 181 and end 180, with the base after the record.
        cur_.start = int32_t(pos + len);
        cur_.refBases.push_back(refBase(c_.name, pos + len));
    }

    void reference(uint32_t i) {
        // After a record the block is turned into an empty one at the record's end, moved up to i
        // if i lies beyond it.
        if (uint32_t(cur_.end) < uint32_t(cur_.start)) {
            uint32_t s = uint32_t(cur_.start);
            cur_.end = cur_.start;
            cur_.refBases.clear();
            if (s < i) cur_.start = cur_.end = int32_t(i);
        } else if (uint32_t(cur_.end) < i) {
            if (positions(cur_)) flush();
            cur_.start = cur_.end = int32_t(i);
        }
        // GQ is capped at 99 for banding, while the PL values below use the raw GQ.
        int gq = std::min(99, c_.gq[i]);
        // A GQ outside the current band closes the block at i and opens one with the new band.
        if (!(cur_.bandLow <= gq && gq < cur_.bandHigh)) {
            cur_.end = int32_t(i);
            if (positions(cur_)) flush();
            band(gq, cur_.bandLow, cur_.bandHigh);
            cur_.start = cur_.end = int32_t(i);
        }
        // Starting at INT_MAX lets the first position set each minimum.
        if (cur_.minPL.empty()) cur_.minPL.assign(3, INT_MAX);
        // PL is 0, GQ and GQ + 10 + (i % 7).
        const int32_t pl[3] = {0, c_.gq[i], c_.gq[i] + 10 + int32_t(i % 7)};
        for (int k = 0; k < 3; ++k) cur_.minPL[k] = std::min(cur_.minPL[k], pl[k]);
        cur_.GQs.push_back(gq);
        cur_.DPs.push_back(c_.dp[i]);
        cur_.refBases.push_back(refBase(c_.name, i));
        cur_.end = int32_t(i + 1);
    }

    VCFWriter& w_;
    const ContigModel& c_;
    GQBlock lead_, cur_;
    bool haveLead_ = false;
};

// ---- runs ----

struct Pool {
    explicit Pool(int threads) { start_pool_workers(pool, threads, running, 10); }
    // Clearing `running` before join is what lets the workers stop.
    ~Pool() {
        running = 0;
        pool.join();
    }
    thread_coop pool;
    std::atomic<int> running{1};
};

// Every shard of the genome of `size` bases (0: one per contig), keeping the
// shards without variants of contigs without reference calls only now and then.
std::vector<Shard> shardsOf(const std::vector<ContigModel>& g, uint32_t size, std::mt19937& rng) {
    std::vector<Shard> out;
    for (size_t k = 0; k < g.size(); ++k) {
        const ContigModel& c = g[k];
        // Size 0 gives one shard per contig. The last shard of a contig is clipped to its length.
        uint32_t step = size ? size : c.length;
        for (uint64_t b = 0; b < c.length; b += step) {
            uint32_t e = uint32_t(std::min<uint64_t>(c.length, b + step));
            auto v = c.variants.lower_bound(uint32_t(b));
            bool any = v != c.variants.end() && v->first < e;
            // A shard is kept if it holds a variant or its contig has reference calls (GVCF).
            // Otherwise only about one in 100000 is kept. rng is drawn only in that last case, so
            // it advances by shard list.
            if (any || !c.gq.empty() || rng() % 100000 == 0) out.push_back(Shard{k, uint32_t(b), e});
        }
    }
    return out;
}

struct RunOptions {
    bool gvcf = false;
    bool partial = false;
    int threads = 1;
};

// Writes the shards into `out` as the driver would: engines on the pool write
// parts through clones, this thread merges the results in shard order.
void writeRun(const test::TempDir& dir, const std::string& out, const std::vector<ContigModel>& g,
              const std::vector<Shard>& shards, const RunOptions& o) {
    Pool p(o.threads);
    GenomeIndex::Param param{"vcf", o.partial, o.gvcf, false};
    std::unique_ptr<VCFWriter> w(o.gvcf ? new GVCFWriter("Test", param) : new VCFWriter("Test", param));
    w->open(out.c_str());
    // The contig list is handed to the index before the header is written.
    w->index()->setContigs(contigList(g));
    // Writes become asynchronous only with two or more workers. One worker also runs the engines.
    if (o.threads >= 2) w->setAsync(&p.pool);
    w->writeHeader(test::makeHeader(contigList(g), {"S1"}));

    // Results and part paths live on this thread. The tasks fill them, and the merge loop reads
    // them only after each future's get().
    std::vector<std::unique_ptr<VCFWriter::Result>> results(shards.size());
    std::vector<std::string> parts(shards.size());
    std::vector<std::future<void>> done;
    for (size_t i = 0; i < shards.size(); ++i) {
        parts[i] = dir.file("part" + std::to_string(i));
        VCFWriter* clone = w->clone();
        // The task captures locals by reference. This holds because every future is waited on
        // below before writeRun returns.
        done.push_back(p.pool.submit([&, i, clone] {
            std::unique_ptr<VCFWriter> engine(clone);
            const Shard& s = shards[i];
            const ContigModel& c = g[s.contig];
            auto* r = new GVCFWriter::Result;
            results[i].reset(r);
            engine->setAsync(&p.pool);  // no effect: parts are written synchronously
            engine->open(parts[i].c_str());
            engine->startContig(c.name.c_str());
            if (o.gvcf) {
                // A fresh engine per shard, so no block state crosses shards except through the
                // Result.
                GvcfEngine(*engine, c).run(s.begin, s.end, *r);
            } else {
                for (auto v = c.variants.lower_bound(s.begin); v != c.variants.end() && v->first < s.end; ++v) {
                    writeVariant(*engine, c, v->first, v->second);
                }
            }
            engine->endContig(r);
            engine->close();
        }));
    }
    for (size_t i = 0; i < shards.size(); ++i) {
        p.pool.run(0);
        done[i].get();
        // Results are merged strictly in shard order, and each part is deleted once merged.
        w->mergeTempFile(results[i].get(), parts[i].c_str());
        unlink(parts[i].c_str());
        results[i].reset();
    }
    w->close();
}

std::vector<ContigModel> vcfGenome(std::mt19937& rng) {
    std::vector<ContigModel> g(3);
    g[0] = {"chr1", 150000, {}, {}, {}};
    addVariants(rng, g[0], 0, g[0].length, 60);
    g[1] = {"chr2", 90000, {}, {}, {}};  // no records: absent from the index
    // Longer than 2^29 bases: the index needs the CSI layout.
    g[2] = {"chrBig", (1u << 29) + 300000, {}, {}, {}};
    addVariants(rng, g[2], 0, 20000, 40);
    // Variants sit at the contig's start, around 2^29 and at its end, so the index must handle
    // positions on both sides of that limit.
    addVariants(rng, g[2], (1u << 29) - 30000, (1u << 29) + 30000, 40);
    addVariants(rng, g[2], g[2].length - 10000, g[2].length, 40);
    return g;
}

std::vector<ContigModel> gvcfGenome(std::mt19937& rng) {
    std::vector<ContigModel> g(3);
    g[0] = {"gchr1", 45000, {}, {}, {}};
    g[1] = {"gchr2", 25500, {}, {}, {}};
    g[2] = {"gchr3", 3200, {}, {}, {}};
    for (ContigModel& c : g) {
        addVariants(rng, c, 0, c.length, 150);
        addReferenceCalls(rng, c);
    }
    return g;
}

// The index file of a ".idx" output without the header fields that name the
// file and its time (path and time stamp).
std::string idxBody(const std::string& path) {
    std::string s = test::read_file(path + ".idx");
    size_t p = 12;                  // magic, type, version
    p = s.find('\0', p) + 1;        // path
    return s.substr(p + 16);        // size, time stamp
}

// Every position of every contig is covered once, by a block or a variant.
void expectTiling(const std::string& text, const std::vector<ContigModel>& g) {
    // A missing contig reads 0, so each contig's first line must start at position 0.
    std::map<std::string, uint32_t> next;
    for (const std::string& line : test::dataLines(text)) {
        test::Span s = test::spanOf(line);
        EXPECT_EQ(s.start, next[s.chrom]) << line;
        next[s.chrom] = s.end;
    }
    // The last line of each contig must end at its length.
    for (const ContigModel& c : g) EXPECT_EQ(next[c.name], c.length) << c.name;
}

std::string regionOf(std::mt19937& rng, const ContigModel& c) {
    uint32_t b;
    // Two times in three the region starts 500 bases before a random variant, clipped at 0.
    // Otherwise it starts anywhere. It spans 1 to 20000 bases, clipped at the contig's end.
    if (!c.variants.empty() && rng() % 3) {
        auto v = c.variants.begin();
        std::advance(v, rng() % c.variants.size());
        b = v->first > 500 ? v->first - 500 : 0;
    } else {
        b = uint32_t(uint64_t(rng()) % c.length);
    }
    uint32_t e = std::min<uint64_t>(c.length, uint64_t(b) + 1 + rng() % 20000);
    return c.name + ":" + std::to_string(b + 1) + "-" + std::to_string(e);
}

// The data lines of `text` that overlap REGION (1-based, inclusive).
std::string filterRegion(const std::string& text, const std::string& region) {
    size_t colon = region.rfind(':'), dash = region.rfind('-');
    std::string chrom = region.substr(0, colon);
    // The 1-based inclusive region becomes a 0-based half-open one. For example, "c:101-150" gives
    // b = 100 and e = 150, so [149, 150) overlaps and [150, 151) does not.
    uint32_t b = uint32_t(std::stoul(region.substr(colon + 1, dash - colon - 1))) - 1;
    uint32_t e = uint32_t(std::stoul(region.substr(dash + 1)));
    std::string out;
    for (const std::string& line : test::dataLines(text)) {
        test::Span s = test::spanOf(line);
        if (s.chrom == chrom && s.start < e && s.end > b) out += line + "\n";
    }
    return out;
}

// Region queries of the tools against the decompressed file, contig lists and counts.
void checkWithTools(const std::string& path, const std::vector<ContigModel>& g, std::mt19937& rng) {
    std::string text = test::vcfText(path);
    // tabix answers many regions in one call, region after region.
    std::vector<std::string> cmd{"/usr/bin/tabix", path};
    std::string expected;
    for (int k = 0; k < 16; ++k) {
        const ContigModel& c = g[rng() % g.size()];
        cmd.push_back(regionOf(rng, c));
        expected += filterRegion(text, cmd.back());
    }
    auto t = test::run_command(cmd);
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_TRUE(test::sameText(t.out, expected)) << "tabix";
    // bcftools is checked on the first four regions only, cmd[2] to cmd[5].
    for (size_t k = 2; k < 6; ++k) {
        auto b = test::run_command({"/usr/bin/bcftools", "view", "-H", "-r", cmd[k], path});
        EXPECT_EQ(b.status, 0) << b.err;
        EXPECT_TRUE(test::sameText(b.out, filterRegion(text, cmd[k]))) << "bcftools view -r " << cmd[k];
    }
    std::map<std::string, int> counts;
    std::string listed;
    for (const std::string& line : test::dataLines(text)) {
        std::string chrom = line.substr(0, line.find('\t'));
        // Contigs are listed in the order of their first data line.
        if (counts[chrom]++ == 0) listed += chrom + "\n";
    }
    auto l = test::run_command({"/usr/bin/tabix", "-l", path});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out, listed);
    std::string stats;
    for (const ContigModel& c : g) {
        // One line per contig with records: name, length, record count.
        if (counts[c.name]) stats += c.name + "\t" + std::to_string(c.length) + "\t" + std::to_string(counts[c.name]) + "\n";
    }
    auto s = test::run_command({"/usr/bin/bcftools", "index", "-s", path});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, stats);
}

TEST(VCFWriterShards, VcfOutputIsTheSameForAnyPartSizeAndPool) {
    std::mt19937 rng(2024);
    std::vector<ContigModel> g = vcfGenome(rng);
    test::TempDir dir;
    for (const char* ext : {".vcf.gz", ".vcf"}) {
        SCOPED_TRACE(ext);
        const bool gz = std::string(ext) == ".vcf.gz";
        const std::string ref = dir.file(std::string("whole") + ext);
        // The reference output has one shard per contig. Every sharded run must reproduce its
        // text.
        writeRun(dir, ref, g, shardsOf(g, 0, rng), RunOptions{});
        const std::string refText = test::vcfText(ref);
        // chr2 has no variants, so only chr1 and chrBig contribute lines.
        ASSERT_EQ(test::dataLines(refText).size(), g[0].variants.size() + g[2].variants.size());
        for (uint32_t size : {1000u, 10000u, 100000u}) {
            std::vector<Shard> shards = shardsOf(g, size, rng);
            std::string outs[2];
            for (int t = 0; t < 2; ++t) {
                outs[t] = dir.file("s" + std::to_string(size) + "t" + std::to_string(t) + ext);
                writeRun(dir, outs[t], g, shards, RunOptions{false, false, t ? 8 : 1});
                EXPECT_TRUE(test::sameText(test::vcfText(outs[t]), refText)) << size << " threads " << (t ? 8 : 1);
            }
            // Runs with 1 and 8 workers must give identical bytes, not only the same text.
            EXPECT_TRUE(test::read_file(outs[0]) == test::read_file(outs[1])) << size;
            if (gz) {
                EXPECT_TRUE(test::read_file(outs[0] + ".csi") == test::read_file(outs[1] + ".csi")) << size;
            } else {
                // Plain outputs must also match the one-shard reference byte for byte, and so must
                // their index bodies.
                EXPECT_TRUE(test::read_file(outs[0]) == test::read_file(ref)) << size;
                EXPECT_TRUE(idxBody(outs[0]) == idxBody(ref)) << size;
                EXPECT_TRUE(idxBody(outs[1]) == idxBody(ref)) << size;
            }
            if (gz && size == 10000) checkWithTools(outs[1], g, rng);
        }
    }
}

TEST(VCFWriterShards, GvcfBlocksJoinAcrossShardEdges) {
    std::mt19937 rng(77);
    std::vector<ContigModel> g = gvcfGenome(rng);
    test::TempDir dir;
    RunOptions gvcf{true, false, 1};
    const std::string ref = dir.file("whole.g.vcf.gz");
    writeRun(dir, ref, g, shardsOf(g, 0, rng), gvcf);
    const std::string refText = test::vcfText(ref);
    // The reference itself must tile every contig before sharded runs are compared with it.
    expectTiling(refText, g);
    for (uint32_t size : {1000u, 10000u, 100000u}) {
        std::vector<Shard> shards = shardsOf(g, size, rng);
        std::string outs[2];
        for (int t = 0; t < 2; ++t) {
            outs[t] = dir.file("g" + std::to_string(size) + "t" + std::to_string(t) + ".g.vcf.gz");
            gvcf.threads = t ? 8 : 1;
            writeRun(dir, outs[t], g, shards, gvcf);
            EXPECT_TRUE(test::sameText(test::vcfText(outs[t]), refText)) << size << " threads " << gvcf.threads;
        }
        EXPECT_TRUE(test::read_file(outs[0]) == test::read_file(outs[1])) << size;
        // GVCF contigs are short, so their BGZF index is the ".tbi" one.
        EXPECT_TRUE(test::read_file(outs[0] + ".tbi") == test::read_file(outs[1] + ".tbi")) << size;
        if (size == 1000) checkWithTools(outs[1], g, rng);
    }
}

TEST(VCFWriterShards, PartialGvcfFilesMergeIntoTheUnshardedOutput) {
    std::mt19937 rng(5);
    std::vector<ContigModel> g = gvcfGenome(rng);
    test::TempDir dir;
    for (const char* ext : {".g.vcf.gz", ".g.vcf"}) {
        SCOPED_TRACE(ext);
        const std::string ref = dir.file(std::string("whole") + ext);
        writeRun(dir, ref, g, shardsOf(g, 0, rng), RunOptions{true, false, 1});
        std::vector<Shard> shards = shardsOf(g, 1000, rng);
        // Runs of consecutive shards, cut anywhere (also inside a contig and
        // right at its first shard).
        size_t second = 0;  // the first shard of the second contig
        while (shards[second].contig == 0) ++second;
        // Cuts at 7 and 8 give a one-shard run inside gchr1. The cuts at `second` and second + 1
        // isolate gchr2's first shard, and the last run holds gchr3's last three shards.
        std::vector<size_t> cuts{0, 7, 8, second, second + 1, shards.size() - 3, shards.size()};
        std::vector<std::string> files;
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
            std::vector<Shard> run(shards.begin() + long(cuts[k]), shards.begin() + long(cuts[k + 1]));
            files.push_back(dir.file("run" + std::to_string(k) + ext));
            // Each run is written as a partial GVCF with two workers, so its edge blocks become
            // "#FGQB" lines.
            writeRun(dir, files.back(), g, run, RunOptions{true, true, 2});
        }
        const std::string merged = dir.file(std::string("merged") + ext);
        {
            // This output is complete, not partial, so the edge blocks from the merged files must
            // be joined or written out.
            GVCFWriter w("Test", GenomeIndex::Param{"vcf", false, true, false});
            w.open(merged.c_str());
            for (const std::string& f : files) w.merge(f.c_str());
            w.close();
        }
        EXPECT_TRUE(test::sameText(test::vcfText(merged), test::vcfText(ref)));

        // Given out of genome order, a contig comes back after another.
        GVCFWriter w("Test", GenomeIndex::Param{"vcf", false, true, false});
        w.open(dir.file(std::string("bad") + ext).c_str());
        // files[4] begins right after the one-shard run files[3].
        w.merge(files[4].c_str());  // the rest of gchr2, then gchr3
        try {
            w.merge(files[3].c_str());  // the start of gchr2
            FAIL() << "no error";
        } catch (const RuntimeError& e) {
            // The whole message is checked, prefix and newline included.
            EXPECT_EQ(std::string(e.what()), "Error: Test: Input file " + files[3] + " out of order\n");
        }
        w.close();
    }
}

}  // namespace
}  // namespace talvoren
