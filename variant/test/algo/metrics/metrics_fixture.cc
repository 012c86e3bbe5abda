/*
 * Builds deterministic metric test inputs and runs metric algos without the driver.
 * MetricsReference writes a random two-contig FASTA and indexes it. metrics_sam draws SAM text
 * with varied pairing, flags, CIGARs and tags, and make_indexed_bam turns it into a sorted,
 * indexed BAM. walk_metrics then creates the algos from their words, splits regions into shards,
 * runs per-thread engine copies over them round-robin, merges the results, and finishes the algos.
 * Everything derives from the seeds through Rng, so the order of draws fixes the output.
 */
#include "algo/metrics/metrics_fixture.h"

#include <getopt.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "algo/algo_registry.h"
#include "readdata/BamHandle.h"
#include "readdata/bam_fixture.h"
#include "readdata/contig.h"
#include "readdata/fasta_reader.h"
#include "readdata/interval.h"
#include "readdata/read_cache.h"
#include "support/test_util.h"

namespace talvoren::test {

namespace {

// Linear congruential generator: it advances the state, drops the low 8 bits, and reduces the rest
// mod `bound`. Every call moves the state on, so adding, removing or reordering a call changes all
// later data. For example, from state 0 the state becomes 1013904223; shifted right by 8 that is
// 3960563, and 3960563 % 4 = 3.
struct Rng {
    uint32_t state;
    uint32_t operator()(uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

const char kBases[] = "ACGT";

// `pos` is the 0-based start used for sorting, and `text` is the finished SAM line.
struct Record {
    int tid;  // -1: unplaced
    uint32_t pos;
    std::string text;
};

// Query bases and reference span of a CIGAR over ref from pos, with errors.
struct Aligned {
    std::string cigar, seq, qual;
    // The number of reference bases the CIGAR consumes from the start position.
    uint32_t span = 0;
};

Aligned align(Rng& rnd, const std::string& ref, uint32_t pos, bool reverse) {
    static const char* const kShapes[] = {"50M", "50M", "50M", "5S45M", "20M2I28M", "25M3D25M", "45M5S"};
    Aligned a;
    a.cigar = kShapes[rnd(7)];
    uint32_t r = pos, len = 0;
    for (char c : a.cigar) {
        if (c >= '0' && c <= '9') {
            len = len * 10 + (c - '0');
            continue;
        }
        for (uint32_t i = 0; i < len; ++i) {
            if (c == 'M') {
                char b = ref[r++];
                const uint32_t dice = rnd(100);
                if (dice < 2) {
                    char m = kBases[rnd(4)];
                    while (m == b || (!reverse && b == 'C' && m == 'T')) m = kBases[rnd(4)];
                    b = m;
                } else if (dice < 3) {
                    b = rnd(2) ? 'N' : 'n';
                }
                a.seq += b;
            } else if (c == 'D') {
                ++r;
            } else {
                a.seq += kBases[rnd(4)];
            }
        }
        // The length is reset after each operation so the next run of digits starts from zero.
        len = 0;
    }
    a.span = r - pos;
    // One quality per query base, from 35 to 73 in ASCII, which is Phred 2 to 40.
    for (size_t i = 0; i < a.seq.size(); ++i) a.qual += static_cast<char>(33 + 2 + rnd(39));
    return a;
}

// Joins the eleven SAM fields with tabs and always adds RG:Z:rg1. Callers pass `pos` and `pnext`
// already 1-based, and `tags` must begin with its own tab or be empty.
std::string line(const std::string& name, int flag, const std::string& contig, uint32_t pos, int mapq,
                 const std::string& cigar, const std::string& rnext, uint32_t pnext, int64_t tlen,
                 const std::string& seq, const std::string& qual, const std::string& tags) {
    std::ostringstream s;
    s << name << '\t' << flag << '\t' << contig << '\t' << pos << '\t' << mapq << '\t' << cigar << '\t' << rnext
      << '\t' << pnext << '\t' << tlen << '\t' << seq << '\t' << qual << "\tRG:Z:rg1" << tags;
    return s.str();
}

}  // namespace

// chr1 gets 6000 and chr2 3000 random bases, written as 60-base FASTA lines. `contigs` keeps each
// name with its full sequence for later reads, and samtools faidx indexes the file.
MetricsReference::MetricsReference(const std::string& dir, uint32_t seed) {
    Rng rnd{seed};
    path = dir + "/ref.fa";
    std::string fa;
    for (auto [name, len] : {std::pair<const char*, int>{"chr1", 6000}, {"chr2", 3000}}) {
        std::string bases;
        for (int i = 0; i < len; ++i) bases += kBases[rnd(4)];
        fa += ">" + std::string(name) + "\n";
        for (int i = 0; i < len; i += 60) fa += bases.substr(i, 60) + "\n";
        contigs.emplace_back(name, bases);
    }
    write_file(path, fa);
    samtools({"faidx", path});
}

std::string metrics_sam_header(const MetricsReference& ref) {
    std::string h = "@HD\tVN:1.6\tSO:coordinate\n";
    for (const auto& c : ref.contigs) h += "@SQ\tSN:" + c.first + "\tLN:" + std::to_string(c.second.size()) + "\n";
    // The read group ID matches the RG tag that line() puts on every record.
    return h + "@RG\tID:rg1\tSM:s1\tLB:lib1\tPL:ILLUMINA\n";
}

// Draws `pairs` templates and `unpaired` single reads, 70% of them on chr1. Unmapped reads without
// a coordinate are added only when the matching count is non-zero. Placed records are sorted by
// contig and start, and the unplaced ones are appended after them.
std::string metrics_sam(const MetricsReference& ref, int pairs, int unpaired, uint32_t seed) {
    Rng rnd{seed};
    std::vector<Record> recs;
    auto contigName = [&](int tid) { return ref.contigs[tid].first; };
    // Picks a start that leaves span + 60 bases before the contig's end. The contig must be longer
    // than that.
    auto place = [&](int tid, uint32_t span) { return rnd(static_cast<uint32_t>(ref.contigs[tid].second.size()) - span - 60); };
    for (int k = 0; k < pairs; ++k) {
        const std::string name = "p" + std::to_string(k);
        const int tid = rnd(10) < 7 ? 0 : 1;
        const uint32_t kind = rnd(20);
        // The second rnd(40) is drawn only when the first is non-zero, so which branch is taken
        // changes how far the stream moves. About 1 in 40 pairs are duplicates (0x400), and about
        // 1 in 40 of the rest fail QC (0x200).
        const int extra = rnd(40) == 0 ? 0x400 : rnd(40) == 0 ? 0x200 : 0;
        const int mq1 = rnd(8) == 0 ? 10 : rnd(10) == 0 ? 0 : 60, mq2 = rnd(10) == 0 ? 15 : 60;
        const bool leftFirst = rnd(2);
        // One record of the pair is chosen to be first in template (0x40) and the other last
        // (0x80).
        const int firstBits[2] = {leftFirst ? 0x40 : 0x80, leftFirst ? 0x80 : 0x40};
        // rnd(20) picks the layout: 0 to 14 FR proper pairs, 15 RF, 16 tandem with both forward,
        // 17 and 18 mates on two contigs, and 19 an unmapped mate.
        if (kind < 15 || kind == 15 || kind == 16) {
            // FR (most), RF or tandem pairs on one contig.
            const uint32_t isz = 150 + rnd(300);
            const uint32_t p = place(tid, isz + 10);
            const bool leftRev = kind == 15, rightRev = kind < 15;
            Aligned a = align(rnd, ref.contigs[tid].second, p, leftRev);
            // The mate starts isz - 50 after the read, so the template length is isz when the mate
            // spans 50. For example, p 1000 and isz 300 give m 1250, and a 25M3D25M mate gives
            // tlen 1250 + 53 - 1000 = 303.
            const uint32_t m = p + isz - 50;
            Aligned b = align(rnd, ref.contigs[tid].second, m, rightRev);
            const int64_t tlen = static_cast<int64_t>(m + b.span) - p;
            const int proper = kind < 15 ? 0x2 : 0;
            // Each record's 0x20 bit copies its mate's 0x10 bit, so the two records agree on both
            // strands.
            const int fa = 0x1 | proper | extra | firstBits[0] | (leftRev ? 0x10 : 0) | (rightRev ? 0x20 : 0);
            const int fb = 0x1 | proper | extra | firstBits[1] | (rightRev ? 0x10 : 0) | (leftRev ? 0x20 : 0);
            const std::string sa = rnd(30) == 0 ? "\tSA:Z:chr2,100,+,25M25S,60,0;" : "";
            // The MQ tag carries the mate's mapping quality, so the left read gets mq2 and the
            // right read gets mq1.
            recs.push_back({tid, p, line(name, fa, contigName(tid), p + 1, mq1, a.cigar, "=", m + 1, tlen, a.seq, a.qual,
                                          "\tMQ:i:" + std::to_string(mq2) + sa)});
            recs.push_back({tid, m, line(name, fb, contigName(tid), m + 1, mq2, b.cigar, "=", p + 1, -tlen, b.seq, b.qual,
                                          "\tMQ:i:" + std::to_string(mq1))});
            if (rnd(15) == 0) {  // a secondary and a supplementary alignment of the first read
                const uint32_t s = place(tid, 60);
                Aligned c = align(rnd, ref.contigs[tid].second, s, false);
                // Clearing 0x30 makes both extra alignments forward with a forward mate. The
                // secondary has MAPQ 0, and the supplementary sits 5 bases later with MAPQ 30.
                recs.push_back({tid, s, line(name, (fa & ~0x30) | 0x100, contigName(tid), s + 1, 0, c.cigar, "=", m + 1, 0,
                                              c.seq, c.qual, "")});
                recs.push_back({tid, s + 5, line(name, (fa & ~0x30) | 0x800, contigName(tid), s + 6, 30, c.cigar, "=",
                                                  m + 1, 0, c.seq, c.qual, "\tSA:Z:chr1,1,+,50M,60,0;")});
            }
        } else if (kind < 19) {
            // Mates on two contigs.
            const int other = 1 - tid;
            // Mates on different contigs name each other's contig in RNEXT and have template
            // length 0.
            const uint32_t p = place(tid, 60), m = place(other, 60);
            const bool ra = rnd(2), rb = rnd(2);
            Aligned a = align(rnd, ref.contigs[tid].second, p, ra);
            Aligned b = align(rnd, ref.contigs[other].second, m, rb);
            const int fa = 0x1 | extra | firstBits[0] | (ra ? 0x10 : 0) | (rb ? 0x20 : 0);
            const int fb = 0x1 | extra | firstBits[1] | (rb ? 0x10 : 0) | (ra ? 0x20 : 0);
            recs.push_back({tid, p, line(name, fa, contigName(tid), p + 1, mq1, a.cigar, contigName(other), m + 1, 0,
                                          a.seq, a.qual, "\tMQ:i:" + std::to_string(mq2))});
            recs.push_back({other, m, line(name, fb, contigName(other), m + 1, mq2, b.cigar, contigName(tid), p + 1, 0,
                                            b.seq, b.qual, "\tMQ:i:" + std::to_string(mq1))});
        } else {
            // The mate is unmapped and placed beside the read.
            const uint32_t p = place(tid, 60);
            const bool ra = rnd(2);
            Aligned a = align(rnd, ref.contigs[tid].second, p, ra);
            Aligned b = align(rnd, ref.contigs[tid].second, p, false);
            // The read gets 0x8 (mate unmapped). The unmapped mate (0x4) shares its position, has
            // CIGAR * and MAPQ 0, and gets 0x20 when the read is reversed.
            recs.push_back({tid, p, line(name, 0x1 | 0x8 | extra | firstBits[0] | (ra ? 0x10 : 0), contigName(tid), p + 1,
                                          mq1, a.cigar, "=", p + 1, 0, a.seq, a.qual, "")});
            recs.push_back({tid, p, line(name, 0x1 | 0x4 | extra | firstBits[1] | (ra ? 0x20 : 0), contigName(tid), p + 1,
                                          0, "*", "=", p + 1, 0, b.seq, b.qual, "")});
        }
    }
    for (int k = 0; k < unpaired; ++k) {
        const std::string name = "u" + std::to_string(k);
        const int tid = rnd(10) < 7 ? 0 : 1;
        const uint32_t p = place(tid, 60);
        const bool rev = rnd(2);
        const int extra = rnd(30) == 0 ? 0x200 : rnd(30) == 0 ? 0x400 : 0;
        Aligned a = align(rnd, ref.contigs[tid].second, p, rev);
        // Unpaired reads carry only the strand and extra bits, MAPQ 60 five times in six and 5
        // otherwise, and an SA tag one time in twenty.
        recs.push_back({tid, p, line(name, (rev ? 0x10 : 0) | extra, contigName(tid), p + 1, rnd(6) ? 60 : 5, a.cigar, "*",
                                      0, 0, a.seq, a.qual, rnd(20) == 0 ? "\tSA:Z:chr2,1,+,30M20S,60,0;" : "")});
    }
    // Reads without coordinate: unmapped unpaired reads (some begin with an
    // adapter 16-mer, one base changed) and unmapped pairs.
    std::vector<Record> unplaced;
    const std::string adapter = "AGATCGGAAGAGCACACGTCTGAACTCCAGTCAC";
    // Twelve unmapped reads are made only when unpaired reads were asked for. Reads 0, 3, 6 and 9
    // start with the adapter's first 20 bases with base 7 changed, and x5 also fails QC.
    for (int k = 0; k < (unpaired ? 12 : 0); ++k) {
        Aligned a = align(rnd, ref.contigs[0].second, place(0, 60), false);
        std::string seq = a.seq;
        if (k % 3 == 0) {
            seq.replace(0, 20, adapter.substr(0, 20));
            seq[7] = seq[7] == 'A' ? 'C' : 'A';
        }
        unplaced.push_back({-1, 0, line("x" + std::to_string(k), 0x4 | (k == 5 ? 0x200 : 0), "*", 0, 0, "*", "*", 0, 0,
                                        seq, a.qual, "")});
    }
    for (int k = 0; k < (pairs ? 6 : 0); ++k) {
        Aligned a = align(rnd, ref.contigs[0].second, place(0, 60), false);
        Aligned b = align(rnd, ref.contigs[1].second, place(1, 60), false);
        // Flags 77 and 141 are 0x1|0x4|0x8 with first-in-template or last-in-template: both mates
        // are unmapped.
        unplaced.push_back({-1, 0, line("y" + std::to_string(k), 77, "*", 0, 0, "*", "*", 0, 0, a.seq, a.qual, "")});
        unplaced.push_back({-1, 0, line("y" + std::to_string(k), 141, "*", 0, 0, "*", "*", 0, 0, b.seq, b.qual, "")});
    }
    // The sort is stable, so records at the same position keep the order they were drawn in, such
    // as a read and its unmapped mate at p.
    std::stable_sort(recs.begin(), recs.end(),
                     [](const Record& a, const Record& b) { return a.tid != b.tid ? a.tid < b.tid : a.pos < b.pos; });
    std::string sam = metrics_sam_header(ref);
    for (const Record& r : recs) sam += r.text + "\n";
    for (const Record& r : unplaced) sam += r.text + "\n";
    return sam;
}

// The SAM is written beside the BAM and sorted without adding a @PG line, so the header stays as
// metrics_sam wrote it. The BAM is then indexed.
void make_indexed_bam(const std::string& sam, const std::string& bam) {
    write_file(bam + ".sam", sam);
    samtools({"sort", "--no-PG", "-o", bam, bam + ".sam"});
    samtools({"index", bam});
}

void walk_metrics(const std::string& reference, const std::string& bam, const std::vector<AlgoWords>& algoWords,
                  const WalkSettings& settings) {
    FAHandle fa(reference.c_str());
    std::unique_ptr<BAMHandle> input(BAMHandle::openFile(bam.c_str(), &fa, true));
    if (!input) throw std::runtime_error("cannot open " + bam);
    std::vector<BAMHandle*> inputs{input.get()};
    ReadCache cache(inputs);
    std::vector<Contig> contigs;
    std::map<std::string, int> index;
    fa.getContigs(contigs, index);

    AlgoContext ctx;
    ctx.reference = &fa;
    ctx.readCache = &cache;
    ctx.commandLine = "driver -r " + reference + " -i " + bam;
    std::vector<std::unique_ptr<Algo>> algos;
    for (const AlgoWords& words : algoWords) {
        std::vector<char*> argv;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        // Setting optind to 0 makes glibc's getopt start over, so each algo parses its own words
        // from the first.
        optind = 0;
        Algo* algo = createAlgo(ctx, static_cast<int>(words.size()), argv.data());
        if (!algo) throw std::runtime_error("unknown algo " + words[0]);
        algos.emplace_back(algo);
    }
    // Every algo is created before any is initialised, and all are initialised before engines are
    // made.
    for (auto& a : algos) a->init();

    // Regions in order; names point into the reference's index (or kNoCoor).
    std::vector<Interval> regions;
    if (settings.regions.empty()) {
        for (const Contig& c : contigs) regions.push_back({c.name, 0, c.length});
    } else {
        for (const std::string& r : settings.regions) {
            // Splits "name:start-end" at the last colon and the last dash. stoul stops at the
            // dash, so "chr1:100-600" gives chr1, 100 and 600. An unknown contig makes index.at
            // throw.
            const size_t colon = r.rfind(':'), dash = r.rfind('-');
            const std::string name = r.substr(0, colon);
            regions.push_back({contigs[index.at(name)].name, static_cast<uint32_t>(std::stoul(r.substr(colon + 1))),
                               static_cast<uint32_t>(std::stoul(r.substr(dash + 1)))});
        }
    }
    // The unplaced reads are walked last, as their own region.
    if (settings.noCoor) regions.push_back({kNoCoor, 0, 0});

    // Each thread has its own reference handle, cloned read cache, context, and one engine per
    // algo, in algo order.
    struct Thread {
        std::unique_ptr<FAHandle> fa;
        std::unique_ptr<ReadCache> cache;
        AlgoContext ctx;
        std::vector<Algo::Engine*> engines;
    };
    std::vector<std::unique_ptr<Thread>> threads;
    for (int t = 0; t < settings.threads; ++t) {
        auto th = std::make_unique<Thread>();
        th->fa = std::make_unique<FAHandle>(fa);
        th->cache.reset(cache.clone(th->fa.get()));
        th->ctx = ctx;
        th->ctx.reference = th->fa.get();
        th->ctx.readCache = th->cache.get();
        for (size_t i = 0; i < algos.size(); ++i) th->engines.push_back(algos[i]->createEngine(th->ctx, (int)i));
        threads.push_back(std::move(th));
    }

    // Shards go to threads round-robin: shard n runs on thread n mod the thread count. shardIndex
    // counts across all regions.
    int shardIndex = 0, turn = 0;
    auto runShard = [&](const Shard& shard) {
        Thread& th = *threads[turn++ % threads.size()];
        // The shard and contig are set before engine init because init reads its bounds from the
        // shard.
        th.ctx.shard = shard;
        const bool noCoor = shard.contig == kNoCoor;
        th.ctx.contig = noCoor ? nullptr : &contigs[index.at(shard.contig)];
        th.cache->setContig(shard.contig);
        for (Algo::Engine* e : th.engines) e->init();
        if (noCoor) {
            // exec_no_coor runs once for each batch that loadUnmapped reports as non-empty.
            while (th.cache->loadUnmapped(7) > 0)
                for (Algo::Engine* e : th.engines) e->exec_no_coor();
        } else {
            // The read window is widened to cover every engine's begin and end, which init may set
            // beyond the shard.
            Locus wb = shard.start, we = shard.end;
            for (Algo::Engine* e : th.engines) {
                wb = std::min(wb, e->begin);
                we = std::max(we, e->end);
            }
            th.cache->advance(wb, we);
            // Two consecutive ranges, as the driver may cover a shard.
            const Locus mid = shard.start + (shard.end - shard.start) / 2;
            for (Algo::Engine* e : th.engines) {
                // When the shard is a single base, mid equals start, so only the second range
                // runs. For example, [10,11) gives mid 10.
                if (mid > shard.start) e->exec(shard.start, mid);
                e->exec(mid, shard.end);
            }
        }
        for (size_t i = 0; i < algos.size(); ++i) {
            // Engines that return null give nothing to merge. Other results go to their own algo's
            // merge with the shard, in algo order.
            Algo::Result* r = th.engines[i]->done();
            if (r) algos[i]->merge(shard, r);
        }
    };
    for (size_t r = 0; r < regions.size(); ++r) {
        const Interval& region = regions[r];
        if (region.contig == kNoCoor) {
            // A no-coordinate region runs as one shard with zero bounds.
            runShard({region.contig, 0, 0, (int)r, shardIndex++, &regions[r]});
            continue;
        }
        // Regions are cut into shardSize pieces, and the last piece is clipped to the region's
        // end. For example, 100-600 with size 337 gives [100,437) and [437,600).
        for (uint32_t s = region.start; s < region.end; s += settings.shardSize)
            runShard({region.contig, s, std::min<uint32_t>(s + settings.shardSize, region.end), (int)r, shardIndex++,
                      &regions[r]});
    }
    // Engines are destroyed by the algo that made them, after every shard has merged and before
    // each algo's done.
    for (auto& th : threads)
        for (size_t i = 0; i < algos.size(); ++i) algos[i]->destroyEngine(th->engines[i]);
    for (auto& a : algos) a->done();
}

}  // namespace talvoren::test
