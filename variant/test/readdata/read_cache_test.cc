/*
 * ReadCache merges reads from several coordinate-sorted BAM inputs into one window on one contig.
 * setContig picks the contig, and advance(b, e) loads the half-open window [b, e), either by
 * reading on from where the last window ended or by querying the index. fetch then returns the
 * loaded reads overlapping a range inside it, filtered by a flag mask. ReadCacheMerge builds two
 * random inputs and their samtools merge once per suite, walks random windows with clones of one
 * cache, and compares every fetch with samtools view on the merged file. Smaller tests write tiny
 * inputs to check ties, contig translation, freeing, filter chains, unmapped batches and index
 * totals.
 */
#include "readdata/read_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/exception.h"
#include "readdata/bam_fixture.h"
#include "readdata/bam_index.h"
#include "readdata/contig.h"
#include "readdata/counting_index.h"
#include "readdata/read_file_header.h"
#include "readdata/read_filter.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// These are the contigs and lengths of the random inputs; chrS exists only in the SAM header that
// cache_sam writes.
const char* const kContigs[] = {"chr1", "chr2", "chr3"};
const uint32_t kLengths[] = {100000, 40000, 1000};

// Sums the lengths of the CIGAR operations that consume read bases (M, I, S, = and X) while
// skipping H, D and N; "5H45M5S" gives 50 and "4S" gives 4.
uint32_t query_length(const std::string& cigar) {
    uint32_t n = 0, len = 0;
    for (char c : cigar) {
        if (c >= '0' && c <= '9') {
            len = len * 10 + (c - '0');
            continue;
        }
        if (std::string("MIS=X").find(c) != std::string::npos) n += len;
        len = 0;
    }
    return n;
}

// A coordinate-sorted SAM text over chr1, chr2 and chr3 (1000 bases, where
// reads may run past the end) with reads of many shapes and flags: pairs with
// mates on the same or another contig, duplicates, secondary and failed reads,
// MAPQ 0 and 255, placed unmapped reads, reads of zero reference length, long
// reads, shared positions, and `unplaced` reads without coordinate at the end;
// contig chrS holds one read, "<prefix>_sentinel".
std::string cache_sam(uint32_t seed, int n, const std::string& prefix, const std::string& group, int unplaced) {
    // A linear congruential generator seeded per input, so a given seed always yields the same SAM
    // text. rnd drops the state's low 8 bits and reduces modulo bound, giving a value in [0,
    // bound).
    uint32_t state = seed;
    auto rnd = [&](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    const char* shapes[] = {"50M", "10S40M", "20M5D30M", "25M800N25M", "30M2I18M", "5H45M5S", "4S", "40M10S"};
    struct Line {
        int tid;
        uint32_t pos;
        std::string text;
    };
    std::vector<Line> lines;
    uint32_t lastPos[3] = {1, 1, 1};
    for (int i = 0; i < n; ++i) {
        const uint32_t pick = rnd(20);
        // Of 20 picks, 14 go to chr1, 5 to chr2 and 1 to chr3.
        const int tid = pick < 14 ? 0 : pick < 19 ? 1 : 2;
        const bool isLong = tid != 2 && rnd(40) == 0;
        const std::string cigar = isLong ? "3000M" : shapes[rnd(8)];
        // Start positions leave a 60-base margin, or 3100 for the 3000-base reads, which only land
        // on chr1 and chr2.
        uint32_t pos = 1 + rnd(kLengths[tid] - (isLong ? 3100 : 60));
        if (rnd(8) == 0) pos = lastPos[tid];  // shared positions
        lastPos[tid] = pos;
        // Unmapped reads keep their contig and position as placed unmapped reads, but get CIGAR
        // "*" and 50 bases.
        const bool unmapped = rnd(25) == 0;
        int flag = 0;
        std::string rnext = "*";
        uint32_t pnext = 0;
        if (rnd(2)) {
            flag |= BAM_FPAIRED | (rnd(2) ? BAM_FPROPER_PAIR : 0) | (rnd(2) ? BAM_FREAD1 : BAM_FREAD2);
            if (rnd(10) == 0) flag |= BAM_FMUNMAP;
            if (rnd(2)) flag |= BAM_FMREVERSE;
            // One paired read in five has its mate on the next contig, which is what the BADMATE
            // mask excludes.
            const int mateTid = rnd(5) == 0 ? (tid + 1) % 3 : tid;
            rnext = mateTid == tid ? "=" : kContigs[mateTid];
            pnext = 1 + rnd(kLengths[mateTid] - 100);
        }
        if (rnd(2)) flag |= BAM_FREVERSE;
        if (rnd(10) == 0) flag |= BAM_FDUP;
        if (rnd(20) == 0) flag |= BAM_FSECONDARY;
        if (rnd(30) == 0) flag |= BAM_FQCFAIL;
        if (unmapped) flag |= BAM_FUNMAP;
        const uint32_t q = rnd(20);
        // MAPQ is 0 for unmapped reads and for 2 in 20 of the others, 255 for 1 in 20, and
        // otherwise 1 to 60, so both special values occur.
        const int mapq = unmapped || q < 2 ? 0 : q == 2 ? 255 : 1 + rnd(60);
        const uint32_t qlen = unmapped ? 50 : query_length(cigar);
        std::string seq = isLong ? "*" : std::string(qlen, 'A');
        if (!isLong)
            for (char& c : seq) c = "ACGT"[rnd(4)];
        // Long reads carry no sequence; they, and 1 in 5 of the other reads, carry no qualities.
        const std::string qual = isLong || rnd(5) == 0 ? "*" : std::string(qlen, 'I');
        std::ostringstream line;
        line << prefix << i << '\t' << flag << '\t' << kContigs[tid] << '\t' << pos << '\t' << mapq << '\t'
             << (unmapped ? "*" : cigar) << '\t' << rnext << '\t' << pnext << "\t0\t" << seq << '\t' << qual
             << "\tRG:Z:" << group;
        lines.push_back({tid, pos, line.str()});
    }
    // stable_sort orders by contig and position and keeps generation order among equal positions,
    // giving the coordinate order the header declares.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return std::tie(a.tid, a.pos) < std::tie(b.tid, b.pos); });
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:40000\n"
                      "@SQ\tSN:chr3\tLN:1000\n@SQ\tSN:chrS\tLN:10\n@RG\tID:" +
                      group + "\tSM:" + group + "\n";
    for (const Line& l : lines) sam += l.text + "\n";
    // One read on a contig of its own marks the end of each region when
    // samtools is given many regions at once.
    sam += prefix + "_sentinel\t0\tchrS\t1\t60\t1M\t*\t0\t0\tA\t*\tRG:Z:" + group + "\n";
    // Reads without coordinate (flag 4, RNAME "*") follow the sentinel at the end of the file.
    for (int i = 0; i < unplaced; ++i)
        sam += prefix + "u" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\tACGTACGT\t*\tRG:Z:" + group + "\n";
    return sam;
}

// What a list of reads or samtools' output is compared by.
struct Seen {
    // Comparison covers position, name and flag in that order; the contig is not compared.
    std::string name;
    int flag;
    int64_t pos;  // 1-based
    bool operator<(const Seen& o) const { return std::tie(pos, name, flag) < std::tie(o.pos, o.name, o.flag); }
    bool operator==(const Seen& o) const { return std::tie(pos, name, flag) == std::tie(o.pos, o.name, o.flag); }
};
std::ostream& operator<<(std::ostream& os, const Seen& s) { return os << s.name << "/" << s.flag << "@" << s.pos; }

std::vector<Seen> parse_view(const std::string& text) {
    std::vector<Seen> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Seen s;
        std::string contig;
        // The contig column is read only to reach the position behind it.
        fields >> s.name >> s.flag >> contig >> s.pos;
        out.push_back(s);
    }
    return out;
}

std::vector<Seen> seen_of(const std::list<Read*>& reads) {
    std::vector<Seen> out;
    // Read::pos is 0-based, so one is added to match samtools' 1-based POS.
    for (const Read* r : reads) out.push_back({r->qname, r->flag, int64_t(r->pos) + 1});
    return out;
}

// BAM files with indexes made by samtools from SAM text, in a temporary directory.
struct BamFiles {
    // Converts the SAM text to BAM and indexes it with samtools; the files live as long as dir
    // does.
    std::string add(const std::string& name, const std::string& sam) {
        const std::string path = dir.file(name);
        test::sam_to_bam(sam, path);
        test::samtools({"index", path});
        return path;
    }
    test::TempDir dir;
};

// Open inputs and the shared cache over them (destroyed first).
struct OpenInputs {
    explicit OpenInputs(const std::vector<std::string>& paths) {
        for (const std::string& p : paths) {
            // Inputs are opened in the order of paths, so a read's input number is its file's
            // place in the list.
            owned.emplace_back(BAMHandle::openFile(p.c_str(), nullptr, true));
            handles.push_back(owned.back().get());
        }
        cache.reset(new ReadCache(handles));
    }
    std::vector<std::unique_ptr<BAMHandle>> owned;
    std::vector<BAMHandle*> handles;
    std::unique_ptr<ReadCache> cache;
};

// A flag mask with the samtools options that select the same reads.
struct Mask {
    // Flag bits sit in the low 16 bits of mask and BAM_STATUS bits, shifted left by 16, above
    // them; args are the samtools view options that keep the same reads.
    int mask;
    std::vector<std::string> args;
};
// BAM_FUNMAP, BAM_FSECONDARY, BAM_FQCFAIL and BAM_FDUP are the SAM flags 0x4, 0x100, 0x200 and
// 0x400, which add up to 0x704. The BADMATE entry excludes paired reads whose mapped mate is on
// another contig.
const Mask kMasks[] = {
    {0, {}},
    {BAM_FDUP, {"-F", "0x400"}},
    {BAM_FUNMAP | BAM_FSECONDARY | BAM_FQCFAIL | BAM_FDUP, {"-F", "0x704"}},
    {BAM_STATUS_ZEROMAPQUAL << 16, {"-e", "mapq!=0"}},
    {BAM_STATUS_NOMAPQUAL << 16 | BAM_FDUP, {"-F", "0x400", "-e", "mapq!=255"}},
    {BAM_STATUS_BADMATE << 16, {"-e", "!(flag.paired && !flag.munmap && mrname != rname)"}},
};

class ReadCacheMerge : public ::testing::Test {
protected:
    // Seeds 7 and 8 give 2500 and 1500 reads with 30 and 11 unplaced reads, 41 in all. samtools
    // merge writes the file that every fetch is checked against, without adding a @PG line.
    static void SetUpTestSuite() {
        files_ = new BamFiles();
        a_ = files_->add("a.bam", cache_sam(7, 2500, "a", "ga", 30));
        b_ = files_->add("b.bam", cache_sam(8, 1500, "b", "gb", 11));
        merged_ = files_->dir.file("merged.bam");
        test::samtools({"merge", "-f", "--no-PG", merged_, a_, b_});
        test::samtools({"index", merged_});
    }
    static void TearDownTestSuite() { delete files_; }

    // One fetch of the walk: the window and what the cache returned.
    struct Fetched {
        // contig points into kContigs; b and e are the fetched range, not the loaded window.
        const char* contig;
        Locus b, e;
        std::vector<Seen> got;
    };

    // Fetches [b, e) with the mask and keeps the result for check(); the
    // reads come in position order.
    static void fetch(ReadCache& cache, const char* contig, Locus b, Locus e, std::vector<Fetched>& into) {
        std::list<Read*> out;
        // The mask is picked by into's position in walk_, so into must be an element of walk_, and
        // every fetch kept in walk_[m] uses kMasks[m].
        cache.fetch(b, e, kMasks[&into - walk_.data()].mask, out);
        std::vector<Seen> got = seen_of(out);
        // The cache must return reads in position order; only then are they sorted on all fields,
        // since reads that share a position may come in another order from samtools.
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                                   [](const Seen& x, const Seen& y) { return x.pos < y.pos; }));
        std::sort(got.begin(), got.end());
        into.push_back({contig, b, e, got});
    }

    // Compares every kept fetch with samtools: one run per mask over all its
    // windows, each region followed by the sentinel contig.
    static void check() {
        for (size_t m = 0; m < walk_.size(); ++m) {
            if (walk_[m].empty()) continue;
            std::vector<std::string> args{"view"};
            args.insert(args.end(), kMasks[m].args.begin(), kMasks[m].args.end());
            args.push_back(merged_);
            for (const Fetched& f : walk_[m]) {
                // The region from b + 1 to e is the 0-based half-open [b, e) in samtools' 1-based
                // inclusive form, and the chrS region after it yields both sentinels.
                args.push_back(std::string(f.contig) + ":" + std::to_string(f.b + 1) + "-" + std::to_string(f.e));
                args.push_back("chrS");
            }
            // samtools prints each region's reads in turn, so every a_sentinel starts the next
            // window's group while b_sentinel is skipped, leaving one empty group after the last
            // window.
            std::vector<std::vector<Seen>> want(1);
            for (const Seen& s : parse_view(test::samtools(args))) {
                if (s.name == "a_sentinel")
                    want.emplace_back();
                else if (s.name != "b_sentinel")
                    want.back().push_back(s);
            }
            ASSERT_EQ(want.size(), walk_[m].size() + 1);
            for (size_t k = 0; k < walk_[m].size(); ++k) {
                const Fetched& f = walk_[m][k];
                std::sort(want[k].begin(), want[k].end());
                EXPECT_EQ(f.got, want[k]) << f.contig << ":" << f.b << "-" << f.e << " mask 0x" << std::hex
                                          << kMasks[m].mask;
            }
        }
    }

    // Holds one list of kept fetches per mask, filled by the walk and read by check().
    static std::vector<std::vector<Fetched>> walk_;
    static BamFiles* files_;
    static std::string a_, b_, merged_;
};
BamFiles* ReadCacheMerge::files_ = nullptr;
std::vector<std::vector<ReadCacheMerge::Fetched>> ReadCacheMerge::walk_;
std::string ReadCacheMerge::a_, ReadCacheMerge::b_, ReadCacheMerge::merged_;

TEST_F(ReadCacheMerge, RandomWindowSequencesMatchSamtools) {
    OpenInputs run({a_, b_});
    // A fixed seed makes the walk the same on every run.
    uint32_t state = 99;
    auto rnd = [&](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    const size_t masks = sizeof kMasks / sizeof kMasks[0];
    walk_.assign(masks, {});
    for (int pass = 0; pass < 3; ++pass) {
        // Each of the three passes walks its own clone of the shared cache.
        std::unique_ptr<ReadCache> cache(run.cache->clone(nullptr));
        for (int c = 0; c < 3; ++c) {
            ASSERT_NE(cache->setContig(kContigs[c]), nullptr);
            Locus b = rnd(2000);
            while (b < kLengths[c]) {
                // Windows are up to 4000 bases long, or 300 on the 1000-base chr3, and e may pass
                // the contig's end.
                const Locus e = b + 1 + rnd(c == 2 ? 300 : 4000);
                cache->advance(b, e);
                // Every loaded window is fetched under one random mask, which decides the list it
                // is kept in.
                fetch(*cache, kContigs[c], b, e, walk_[rnd(masks)]);
                if (e - b > 20) {  // a narrower window inside the loaded one
                    const Locus b2 = b + rnd((e - b) / 2), e2 = e - rnd((e - b) / 2);
                    fetch(*cache, kContigs[c], b2, e2, walk_[rnd(masks)]);
                }
                switch (rnd(4)) {
                case 0: b = e; break;                      // adjacent
                case 1: b = e + rnd(8000); break;          // small gap: read on
                case 2: b = e + 8192 + rnd(20000); break;  // jump: through the index
                default: b = b + rnd(e - b); break;        // begins inside the loaded window
                }
            }
        }
    }
    // One samtools run per mask checks all the windows at the end.
    check();
}

TEST_F(ReadCacheMerge, UnmappedBatchesCoverTheReadsWithoutCoordinate) {
    OpenInputs run({a_, b_});
    std::unique_ptr<ReadCache> cache(run.cache->clone(nullptr));
    cache->setContig("chr2");
    cache->advance(0, 5000);  // placed reads first: the pass follows them
    // Switching to NO_COOR returns no contig, sets tid to -1 and empties the window.
    EXPECT_EQ(cache->setContig("NO_COOR"), nullptr);
    EXPECT_EQ(cache->tid, -1);
    EXPECT_TRUE(cache->reads.empty());
    std::vector<Seen> got;
    int batches = 0;
    // Each loadUnmapped(8) leaves the cache holding a batch of at most 8 reads and returns its
    // size, or 0 once all are read; 41 reads give five batches of 8 and one of 1.
    while (int n = cache->loadUnmapped(8)) {
        EXPECT_LE(n, 8);
        EXPECT_EQ(cache->reads.size(), size_t(n));
        std::list<Read*> out;
        cache->getAll(0, out);
        for (const Seen& s : seen_of(out)) got.push_back(s);
        ++batches;
    }
    EXPECT_EQ(cache->loadUnmapped(8), 0);
    // samtools' "*" region selects the reads without coordinate.
    const std::string count = test::samtools({"view", "-c", merged_, "*"});
    EXPECT_EQ(got.size(), size_t(std::stoi(count)));
    EXPECT_EQ(got.size(), 41u);
    EXPECT_EQ(batches, 6);
    std::vector<Seen> want = parse_view(test::samtools({"view", merged_, "*"}));
    // Positions are zeroed on both sides, so only names and flags are compared.
    for (Seen& s : want) s.pos = 0;
    for (Seen& s : got) s.pos = 0;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

// A transform that replaces every read by one that counts the live reads, and
// records how often each read name passed.
class CountingTransform : public ReadFilter {
public:
    // Builds a BAMRead over the same bam record, copies tid and mtid, and counts itself in live
    // until it is destroyed.
    struct LiveRead : BAMRead {
        LiveRead(const BAMRead& r) : BAMRead(&r.bam, r.rg, 0) {
            tid = r.tid;
            mtid = r.mtid;
            ++live;
        }
        ~LiveRead() override { --live; }
        static int live;
    };
    CountingTransform() : ReadFilter("CountingTransform") {}
    // Counts the read's name, then hands back a new LiveRead to take the read's place.
    Read* apply(Read* read) override {
        ++passes[read->qname];
        return new LiveRead(*static_cast<BAMRead*>(read));
    }
    ReadTransform* clone(FAHandle*) const override { return new CountingTransform(); }
    std::map<std::string, int> passes;
};
int CountingTransform::LiveRead::live = 0;

TEST_F(ReadCacheMerge, LongWalkFreesReadsBehindTheWindowAndFiltersEachOnce) {
    OpenInputs run({a_, b_});
    std::unique_ptr<ReadCache> cache(run.cache->clone(nullptr));
    auto* counter = new CountingTransform();
    cache->setReadFilters({counter});
    ASSERT_NE(cache->setContig("chr1"), nullptr);
    size_t most = 0;
    // Adjacent 700-base windows cover chr1, so each advance reads on from the previous end.
    for (Locus b = 0; b < kLengths[0]; b += 700) {
        cache->advance(b, b + 700);
        std::list<Read*> out;
        cache->fetch(b, b + 700, 0, out);
        // Nothing stays behind the window, and every read that left was freed.
        EXPECT_EQ(out.size(), cache->reads.size()) << b;
        // Only LiveReads are counted, so equality with the cache size means every read that left
        // the window was deleted.
        EXPECT_EQ(CountingTransform::LiveRead::live, int(cache->reads.size())) << b;
        most = std::max(most, cache->reads.size());
    }
    // chr1 receives about 14 in 20 of the 4000 random reads, so more than 2500 are loaded, while
    // the window never holds 300.
    EXPECT_GT(cache->loaded, 2500);
    EXPECT_LT(most, 300u);
    // Read names are unique, so one pass per name means no read was filtered twice, and the number
    // of names equals loaded.
    for (const auto& [name, n] : counter->passes) EXPECT_EQ(n, 1) << name;
    EXPECT_EQ(int64_t(counter->passes.size()), cache->loaded);
    // Destroying the cache deletes the reads it still holds.
    cache.reset();
    EXPECT_EQ(CountingTransform::LiveRead::live, 0);
}

using test::CountingIndex;

TEST_F(ReadCacheMerge, ReadsOnWithinTheSkipDistanceAndSeeksBeyondIt) {
    std::unique_ptr<BAMHandle> h(BAMHandle::openFile(a_.c_str(), nullptr, false));
    ASSERT_EQ(h->readHeader(), 0);
    auto* index = new BamIndex(a_.c_str(), "0");
    index->load(a_.c_str());
    // The index is wrapped so that the test can count queries, and the handle uses the wrapper.
    auto* counter = new CountingIndex(index);
    h->setIndex(counter);
    std::vector<BAMHandle*> inputs{h.get()};
    {
        ReadCache cache(inputs);
        cache.setContig("chr1");
        cache.advance(1000, 2000);
        // Loading the first window takes exactly one index query.
        EXPECT_EQ(counter->queries, 1);
        const int64_t before = cache.loaded;
        cache.advance(1500, 2600);  // reads on from 2000
        EXPECT_EQ(counter->queries, 1);
        EXPECT_EQ(cache.begin, 1500u);
        EXPECT_EQ(cache.end, 2600u);
        // Only records that start in [2000, 2600) were added.
        const auto fresh = parse_view(test::samtools({"view", a_, "chr1:2001-2600"}));
        // Records with a 1-based position above 2000 start at or after 0-based 2000; those that
        // start earlier but overlap the window were already loaded.
        const int64_t starting = std::count_if(fresh.begin(), fresh.end(), [](const Seen& s) { return s.pos > 2000; });
        EXPECT_EQ(cache.loaded - before, starting);
        cache.advance(1600, 2600);  // nothing new to load
        EXPECT_EQ(cache.loaded - before, starting);
        // Reading on into a window that begins further on: records that end
        // before it never become reads.
        const int64_t beforeGap = cache.loaded;
        // 6000 lies within 2600 + 8192 = 10792, so the cache reads on without a query.
        cache.advance(6000, 7000);
        EXPECT_EQ(counter->queries, 1);
        int64_t kept = 0;
        // Counts the reads overlapping [6000, 7000) that start at or after 0-based 2600, which are
        // the ones not yet loaded.
        for (const Seen& s : parse_view(test::samtools({"view", a_, "chr1:6001-7000"}))) kept += s.pos > 2600;
        EXPECT_EQ(cache.loaded - beforeGap, kept);
        cache.advance(20000, 21000);  // 20000 >= 7000 + 8192: through the index
        EXPECT_EQ(counter->queries, 2);
        std::list<Read*> out;
        cache.fetch(20000, 21000, 0, out);
        EXPECT_EQ(out.size(), parse_view(test::samtools({"view", a_, "chr1:20001-21000"})).size());
        // Backwards: emptied and reloaded.
        cache.advance(100, 900);
        EXPECT_EQ(cache.begin, 100u);
        EXPECT_EQ(cache.end, 900u);
        out.clear();
        cache.fetch(100, 900, 0, out);
        EXPECT_EQ(out.size(), parse_view(test::samtools({"view", a_, "chr1:101-900"})).size());
    }
}

// Small inputs written by the test.
const std::string kHeader = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n";

// Builds one SAM line without qualities; the sequence has the CIGAR's query length, or 4 bases
// when it consumes none, and the RG tag is left out when group is null.
std::string record(const std::string& name, int flag, const char* contig, int pos, const char* cigar,
                   const char* group = "g1", const char* rnext = "*", int pnext = 0, int mapq = 60) {
    const std::string seq(query_length(cigar) ? query_length(cigar) : 4, 'A');
    std::string line = name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos) + "\t" +
                       std::to_string(mapq) + "\t" + cigar + "\t" + rnext + "\t" + std::to_string(pnext) +
                       "\t0\t" + seq + "\t*";
    if (group) line += std::string("\tRG:Z:") + group;
    return line + "\n";
}

TEST(ReadCache, TiesAcrossInputsZeroLengthReadsAndFlagMasks) {
    BamFiles files;
    const std::string rg = "@RG\tID:g1\tSM:s1\n";
    const std::string a = files.add("a.bam", kHeader + rg + record("same", 0, "chr1", 101, "10M") +
                                                 record("zero", 0, "chr1", 201, "4S") +
                                                 record("dup", BAM_FDUP, "chr1", 301, "10M") +
                                                 record("kept", 0, "chr1", 311, "10M") +
                                                 record("atEnd", 0, "chr2", 491, "10M") +
                                                 record("pastEnd", 0, "chr2", 492, "10M"));
    const std::string b = files.add("b.bam", kHeader + rg + record("same", 0, "chr1", 101, "10M"));
    OpenInputs run({a, b});
    ReadCache& cache = *run.cache;
    cache.setContig("chr1");
    cache.advance(0, 150);
    std::list<Read*> out;
    // fetch returns the number of reads it added to out.
    EXPECT_EQ(cache.fetch(100, 101, 0, out), 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out.front()->input, 0);  // equal records: input 0 first
    EXPECT_EQ(out.back()->input, 1);
    // Read on from 150 into a window that begins at the zero-length read: it
    // counts as one base, so it is kept and returned.
    cache.advance(200, 250);
    out.clear();
    // "zero" sits at 1-based 201, which is 0-based 200, so [200, 201) holds its one counted base.
    EXPECT_EQ(cache.fetch(200, 201, 0, out), 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_STREQ(out.front()->qname, "zero");
    cache.advance(250, 1000);
    out.clear();
    // dup at 0-based 300 is removed by BAM_FDUP, and kept at 310 remains.
    EXPECT_EQ(cache.fetch(250, 1000, BAM_FDUP, out), 1);
    EXPECT_STREQ(out.front()->qname, "kept");
    // Outside the loaded window: 0, and out untouched.
    EXPECT_EQ(cache.fetch(1000, 1100, 0, out), 0);
    EXPECT_EQ(out.size(), 1u);

    cache.setContig("chr2");
    cache.advance(0, 500);
    out.clear();
    // pastEnd covers 10 bases from 0-based 491 and so ends at 501, past chr2's length of 500; it
    // carries the malformed status, which this mask drops, while mask 0 returns both reads.
    EXPECT_EQ(cache.fetch(0, 500, BAM_STATUS_MALFORMED << 16, out), 1);
    EXPECT_STREQ(out.front()->qname, "atEnd");  // ends at 500, the contig's length
    out.clear();
    EXPECT_EQ(cache.fetch(0, 500, 0, out), 2);
}

TEST(ReadCache, TranslatesContigsOfEachInputAndSkipsMissingOnes) {
    BamFiles files;
    const std::string a = files.add(
        "a.bam", kHeader + "@SQ\tSN:chr3\tLN:300\n@RG\tID:g1\tSM:s1\n" +
                     record("a1", BAM_FPAIRED, "chr3", 11, "10M", "g1", "chr2", 5));
    // Input 1 lists chr2 before chr1 and lacks chr3.
    const std::string b =
        files.add("b.bam", "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr2\tLN:500\n@SQ\tSN:chr1\tLN:1000\n"
                           "@RG\tID:g2\tSM:s2\n" +
                               record("b1", BAM_FPAIRED, "chr2", 21, "10M", "g2", "chr1", 7) +
                               record("b2", BAM_FPAIRED, "chr1", 31, "10M", "g2", "=", 40));
    OpenInputs run({a, b});
    ReadCache& cache = *run.cache;
    // Merged contigs follow input 0's order, putting chr1, chr2 and chr3 at 0, 1 and 2.
    EXPECT_EQ(cache.header->contigIndex.at("chr3"), 2);
    cache.setContig("chr3");
    cache.advance(0, 300);
    std::list<Read*> out;
    ASSERT_EQ(cache.fetch(0, 300, 0, out), 1);
    EXPECT_EQ(out.front()->tid, 2);
    // a1's mate on chr2 maps to merged tid 1.
    EXPECT_EQ(out.front()->mtid, 1);
    EXPECT_STREQ(out.front()->getMateContigName(), "chr2");

    // Only input 1 has reads on chr2 and chr1; its tids, chr2 at 0 and chr1 at 1, are translated
    // to the merged ones, 1 and 0.
    for (const char* contig : {"chr2", "chr1"}) {
        cache.setContig(contig);
        cache.advance(0, 500);
        out.clear();
        ASSERT_EQ(cache.fetch(0, 500, 0, out), 1) << contig;
        Read* r = out.front();
        EXPECT_EQ(r->input, 1);
        EXPECT_STREQ(r->getContigName(), contig);
        EXPECT_EQ(r->tid, cache.tid);
    }
    // b2's mate is on its own contig (chr1: 1 in input 1, 0 merged).
    EXPECT_EQ(out.front()->mtid, 0);
    cache.setContig("chr2");
    cache.advance(0, 500);
    out.clear();
    cache.fetch(0, 500, 0, out);
    EXPECT_EQ(out.front()->mtid, 0);  // b1's mate on chr1
    // The read group is taken from input 1's header.
    EXPECT_STREQ(out.front()->rg->id, "g2");
}

TEST(ReadCache, ReadWithoutGroupStopsTheLoad) {
    BamFiles files;
    // A null group leaves the RG tag off this record.
    const std::string a =
        files.add("a.bam", kHeader + "@RG\tID:g1\tSM:s1\n" + record("lost", 0, "chr1", 11, "10M", nullptr));
    OpenInputs run({a});
    run.cache->setContig("chr1");
    try {
        run.cache->advance(0, 100);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        // The error names the read and the file it came from.
        EXPECT_THAT(e.what(), testing::HasSubstr("Read lost from " + a + " has no readgroup"));
    }
}

// Filters for the filter-chain test.
class DropNamed : public ReadFilter {
public:
    // Drops the read named victim by returning nullptr, and asks for 7 extra bytes per record.
    explicit DropNamed(std::string n) : ReadFilter("DropNamed"), victim(std::move(n)) {}
    Read* apply(Read* r) override { return victim == r->qname ? nullptr : r; }
    size_t extraBytes(const ReadGroup*, const bam1_t*, size_t) override { return 7; }
    ReadTransform* clone(FAHandle*) const override { return new DropNamed(victim); }
    std::string victim;
};
class ReplaceAndMeasure : public ReadFilter {
public:
    ReplaceAndMeasure() : ReadFilter("ReplaceAndMeasure") {}
    Read* apply(Read* r) override {
        auto* b = static_cast<BAMRead*>(r);
        // Stores the spare buffer space this filter sees, then returns a new BAMRead over the same
        // record, copying only tid.
        spare.push_back(b->bam.m_data - b->bam.data_len - b->len);
        auto* copy = new BAMRead(&b->bam, b->rg, 0);
        copy->tid = r->tid;
        return copy;
    }
    // soFar is what earlier filters asked for; after DropNamed's 7 this returns 10.
    size_t extraBytes(const ReadGroup*, const bam1_t*, size_t soFar) override { return soFar + 3; }
    ReadTransform* clone(FAHandle*) const override { return new ReplaceAndMeasure(); }
    std::vector<int> spare;
};
class DropRaw : public RawReadFilter {
public:
    DropRaw() : RawReadFilter("DropRaw") {}
    // Drops input 0's record at 0-based position 50, "rawDrop", before it ever becomes a read.
    bam1_t* apply(bam1_t* b, int input) override { return input == 0 && b->core.pos == 50 ? nullptr : b; }
    RawReadFilter* clone() const override { return new DropRaw(); }
};

TEST(ReadCache, FiltersRunInOrderAndCountWhatBecameReads) {
    BamFiles files;
    const std::string rg = "@RG\tID:g1\tSM:s1\n";
    const std::string a = files.add("a.bam", kHeader + rg + record("r1", 0, "chr1", 11, "10M") +
                                                 record("rawDrop", 0, "chr1", 51, "10M") +
                                                 record("drop", 0, "chr1", 61, "10M"));
    const std::string b = files.add("b.bam", kHeader + rg + record("r2", 0, "chr1", 21, "10M"));
    OpenInputs run({a, b});
    run.cache->setReadFilters({new DropNamed("drop"), new ReplaceAndMeasure()});
    // The raw filter goes straight into rawFilters, apart from setReadFilters.
    run.cache->rawFilters.push_back(new DropRaw());
    std::unique_ptr<ReadCache> cache(run.cache->clone(nullptr));
    ASSERT_EQ(cache->readFilters.size(), 2u);
    ASSERT_EQ(cache->rawFilters.size(), 1u);
    // The clone gets filter objects of its own.
    EXPECT_NE(cache->readFilters[0], run.cache->readFilters[0]);
    cache->setContig("chr1");
    cache->advance(0, 1000);
    EXPECT_EQ(cache->loaded, 3);  // "drop" counts, the raw filter's drop does not
    std::list<Read*> out;
    // "drop" is removed by DropNamed after loading, so only r1 and r2 are fetched.
    ASSERT_EQ(cache->fetch(0, 1000, 0, out), 2);
    EXPECT_STREQ(out.front()->qname, "r1");
    EXPECT_EQ(out.front()->input, 0);
    EXPECT_STREQ(out.back()->qname, "r2");
    EXPECT_EQ(out.back()->input, 1);  // the replacement keeps the input
    // The second filter is told the first's 7 bytes and asks for 10 more.
    auto* measure = static_cast<ReplaceAndMeasure*>(cache->readFilters[1]);
    // Only r1 and r2 reach ReplaceAndMeasure, each with 7 + 10 = 17 spare bytes.
    EXPECT_EQ(measure->spare, (std::vector<int>{17, 17}));
}

TEST(ReadCache, TotalReadsFromTheIndexes) {
    BamFiles files;
    const std::string rg = "@RG\tID:g1\tSM:s1\n";
    const std::string a = files.add("a.bam", kHeader + rg + record("r1", 0, "chr1", 11, "10M") +
                                                 record("r2", 0, "chr2", 11, "10M"));
    const std::string b = files.add("b.bam", kHeader + rg + record("r3", 0, "chr1", 21, "10M"));
    OpenInputs run({a, b});
    // totalReads counts from both inputs' indexes: two reads in a.bam and one in b.bam.
    EXPECT_EQ(run.cache->totalReads(), 3);
    // A null contig name gives a null contig.
    EXPECT_EQ(run.cache->setContig(nullptr), nullptr);
    const Contig* c = run.cache->setContig("chr2");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->length, 500u);
}

}  // namespace
}  // namespace talvoren
