// Benchmark helper for bench/bam_writer.sh: makes a coordinate-sorted BAM of
// synthetic reads, and rewrites a BAM with its index through the project's
// writers.
//
//   bam_writer_bench make OUT.bam READS
//   bam_writer_bench whole IN.bam OUT.bam THREADS     one writer, blocks compressed on THREADS
//   workers bam_writer_bench parallel IN.bam OUT.bam THREADS  shards of 1 Mb written on THREADS
//   workers,
//                                                     spliced in order by the parallel writer

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/coop/pool_workers.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/BamWriter.h"
#include "readdata/bamimpl.h"

using namespace talvoren;

namespace {

// Every synthetic read spans 150 reference bases, as 150M or 10S+140M, so the end handed to
// bam_set1 is always pos + 150.
constexpr int kReadLength = 150;
// Length of each of the four header contigs; read starts are spread evenly across it.
constexpr uint32_t kContigLength = 60000000;
// Width of one parallel shard. For example, positions 999999 and 1000000 on one contig fall into
// different shards.
constexpr int kShardBases = 1000000;

// Builds a header with contigs chr1..chr4 of kContigLength each, with matching @SQ lines, an @HD
// line declaring coordinate order and an @RG line with ID bench, which every read's RG tag names.
// Arrays and strings come from malloc or strdup; make frees them through bam_header_destroy plus
// free.
bam_header_t* makeHeader() {
    bam_header_t* h = bam_header_init();
    std::string text = "@HD\tVN:1.6\tSO:coordinate\n";
    h->target_count = 4;
    h->target_names = static_cast<char**>(std::malloc(4 * sizeof(char*)));
    h->target_lens = static_cast<uint32_t*>(std::malloc(4 * sizeof(uint32_t)));
    for (int i = 0; i < 4; ++i) {
        const std::string name = "chr" + std::to_string(i + 1);
        h->target_names[i] = strdup(name.c_str());
        h->target_lens[i] = kContigLength;
        text += "@SQ\tSN:" + name + "\tLN:" + std::to_string(kContigLength) + "\n";
    }
    text += "@RG\tID:bench\tSM:bench\n";
    h->text = strdup(text.c_str());
    h->text_len = uint32_t(text.size());
    return h;
}

// Reads of 150 bases at increasing positions, most with a plain CIGAR, with
// qualities and two tags: sizes and compressibility like real short reads.
int make(const char* out, long reads) {
    // The deleter runs when make returns, after doneBam, so the header outlives the writer's use
    // of it.
    std::unique_ptr<bam_header_t, void (*)(bam_header_t*)> header(makeHeader(),
                                                                  [](bam_header_t* h) {
                                                                      bam_header_destroy(h);
                                                                      std::free(h);
                                                                  });
    std::unique_ptr<ReadWriter> w(createReadWriter(out, nullptr, {}, "bam"));
    w->open(nullptr, header.get(), 1, 0);
    // Fixed seed: the same READS value always produces the same file.
    std::mt19937 rng(11);
    // The +1 keeps tid below 4. With reads=10, perContig is 3 and read 9 gets tid 3; without it,
    // perContig would be 2 and read 9 would get tid 4.
    const long perContig = reads / 4 + 1;
    // Start spacing that keeps the last read of a contig at least 300 bases before its end.
    // Positions only grow within a contig, so output stays coordinate-sorted.
    const double step = double(kContigLength - 2 * kReadLength) / double(perContig);
    char seq[kReadLength + 1], qual[kReadLength + 1];
    // Small random genome that read positions wrap onto via pos % 600000; the extra kReadLength
    // keeps index pos % 600000 + k inside it.
    std::string genome(kContigLength / 100 + kReadLength, 'A');
    for (char& c : genome) c = "ACGT"[rng() % 4];
    bam1_t* b = bam_init1();
    uint8_t aux[32];
    for (long i = 0; i < reads; ++i) {
        const int tid = int(i / perContig);
        const int32_t pos = int32_t(double(i % perContig) * step);
        for (int k = 0; k < kReadLength; ++k) {
            // When rng() % 50 is zero (about one base in 50), a random base replaces the genome
            // base. Qualities are Phred 20..39 written as Phred+33 characters.
            seq[k] =
                rng() % 50 ? genome[size_t(pos % (kContigLength / 100) + k)] : "ACGT"[rng() % 4];
            qual[k] = char(33 + 20 + rng() % 20);
        }
        seq[kReadLength] = qual[kReadLength] = 0;
        uint32_t cigar[3];
        size_t nCigar = 1;
        cigar[0] = cigar_word(CIGAR_M, kReadLength);
        // One read in ten becomes 10 soft-clipped plus 140 matched bases, keeping the query length
        // at 150.
        if (rng() % 10 == 0) {
            cigar[0] = cigar_word(CIGAR_S, 10);
            cigar[1] = cigar_word(CIGAR_M, kReadLength - 10);
            nCigar = 2;
        }
        const std::string name = "read" + std::to_string(i);
        // Odd-numbered reads are the second mate on the reverse strand; even ones are the first
        // mate.
        const uint16_t flag =
            uint16_t(BAM_FPAIRED | (i & 1 ? BAM_FREAD2 | BAM_FREVERSE : BAM_FREAD1));
        size_t auxLen = 0;
        // Tags in BAM binary layout: RG of type Z with "bench" and its NUL (6 bytes), then NM of
        // type C with one byte 0..3. That is 3+6+4 = 13 bytes, within the 32-byte buffer.
        aux[auxLen++] = 'R', aux[auxLen++] = 'G', aux[auxLen++] = 'Z';
        std::memcpy(aux + auxLen, "bench", 6);
        auxLen += 6;
        aux[auxLen++] = 'N', aux[auxLen++] = 'M', aux[auxLen++] = 'C',
        aux[auxLen++] = uint8_t(rng() % 4);
        // Mate on the same contig 200 bases downstream with template length 350. Qualities are
        // passed as null and filled in just below.
        bam_set1(b, name.c_str(), name.size(), flag, tid, pos, pos + kReadLength, 60, nCigar, cigar,
                 tid, pos + 200, 350, kReadLength, seq, nullptr, auxLen, aux);
        uint8_t* q = bam1_qual(b);
        // BAM stores raw Phred values, so the +33 offset is removed.
        for (int k = 0; k < kReadLength; ++k) q[k] = uint8_t(qual[k] - 33);
        if (w->write(b) < 0) {
            fprintf(stderr, "bam_writer_bench: %s\n", w->errmsg());
            return 1;
        }
    }
    bam_destroy1(b);
    return w->doneBam() == 0 ? 0 : 1;
}

// Starts n workers on the thread_coop that run while `running` is 1; the destructor clears it and
// joins. whole and parallel declare the Pool before their writers, so the writers are destroyed
// first.
struct Pool {
    explicit Pool(int n) { start_pool_workers(pool, n, running, 10); }
    ~Pool() {
        running = 0;
        pool.join();
    }
    thread_coop pool;
    std::atomic<int> running{1};
};

// Copies every record of IN into OUT through one BAM writer that hands block compression to the
// pool through setAsync.
int whole(const char* in, const char* out, int threads) {
    BAMImpl src(in);
    src.open("r");
    if (src.readHeader() < 0) throw RuntimeError(std::string("cannot read ") + in);
    Pool pool(threads);
    std::unique_ptr<ReadWriter> w(createReadWriter(out, nullptr, {}, "bam"));
    w->open(nullptr, src.header, 1, 1);
    w->setAsync(&pool.pool);
    bam1_t* b = nullptr;
    int r;
    // bam_read1 fills the same record each time, allocating it on the first call from null.
    // Positive means a record, 0 the end and negative an error, which is checked after the loop.
    while ((r = src.bam_read1(b)) > 0)
        if (w->write(b) < 0) throw RuntimeError(w->errmsg());
    bam_destroy1(b);
    if (r < 0 || w->doneBam() < 0) throw RuntimeError("whole-file write failed");
    return 0;
}

// One shard: its records, then the writer's result once written.
struct Shard {
    // Records owned by the shard until its task writes and destroys each one.
    std::vector<bam1_t*> records;
    // Path of the shard's temporary BAM inside the mkdtemp directory.
    std::string body;
    // Ready once the pool task that writes this shard has returned.
    std::future<void> done;
    // Set by the task from the finished writer and read only after done.wait(), then handed to
    // pw->merge.
    ParallelReadWriter::Result* result = nullptr;
};

// Cuts the input into runs of one (contig, megabase) key and writes each run to its own temporary
// BAM on the pool. The shard files are merged into OUT in input order, and the temporary directory
// is then removed.
int parallel(const char* in, const char* out, int threads) {
    BAMImpl src(in);
    src.open("r");
    if (src.readHeader() < 0) throw RuntimeError(std::string("cannot read ") + in);
    char tmpl[] = "/tmp/bam_writer_bench.XXXXXX";
    if (!mkdtemp(tmpl)) throw RuntimeError("mkdtemp failed");
    const std::string temp = tmpl;
    Pool pool(threads);
    std::unique_ptr<ParallelReadWriter> pw(createParallelReadWriter(out, nullptr, {}, "bam", temp));
    pw->open(src.header);
    bam_header_t* header = src.header;

    std::deque<std::unique_ptr<Shard>> inFlight;
    // Cap on shards written or queued but not yet merged, for example 10 for 4 threads; it bounds
    // how many records are held in memory.
    const size_t maxInFlight = size_t(2 * threads + 2);
    int shardIndex = 0;
    // Merges the oldest shard once it is written.
    auto mergeOldest = [&] {
        Shard& s = *inFlight.front();
        pool.pool.run(0);
        s.done.wait();
        // Always merging the front shard keeps merge order equal to input order.
        pw->merge(s.result);
        inFlight.pop_front();
    };
    auto submit = [&](std::unique_ptr<Shard> s) {
        // The running submission index keeps every shard file name distinct.
        s->body = temp + "/shard" + std::to_string(shardIndex++) + ".bam";
        Shard* raw = s.get();
        // The task holds a raw pointer. The Shard stays alive in inFlight until mergeOldest has
        // waited on `done`.
        raw->done = pool.pool.submit([raw, header] {
            std::unique_ptr<ReadWriter> w(createReadWriter(raw->body, nullptr, {}, "bam"));
            w->open(nullptr, header, 0, 1);
            for (bam1_t* b : raw->records) {
                if (w->write(b) < 0) throw RuntimeError(w->errmsg());
                bam_destroy1(b);
            }
            raw->records.clear();
            if (w->doneBam() < 0) throw RuntimeError(w->errmsg());
            raw->result = new ParallelReadWriter::Result(raw->body, w->takeWriterData());
        });
        // Once more than maxInFlight shards are pending, the oldest are merged, blocking on their
        // tasks.
        inFlight.push_back(std::move(s));
        while (inFlight.size() > maxInFlight) mergeOldest();
    };

    std::unique_ptr<Shard> current(new Shard());
    // Sentinel that no record key equals; the empty check below keeps the first record from
    // submitting an empty shard.
    int64_t key = INT64_MIN;
    bam1_t* b = nullptr;
    int r;
    while ((r = src.bam_read1(b)) > 0) {
        // Contig index in the high 32 bits and megabase in the low bits; every record with tid < 0
        // shares INT64_MAX and forms the final shards. For example, tid 1 at pos 2500000 gives
        // (1<<32)|2.
        const int64_t k =
            b->core.tid < 0 ? INT64_MAX : int64_t(b->core.tid) << 32 | (b->core.pos / kShardBases);
        // With coordinate-sorted input, each key appears as one contiguous run, so a change of key
        // closes the current shard.
        if (k != key && !current->records.empty()) {
            submit(std::move(current));
            current.reset(new Shard());
        }
        key = k;
        current->records.push_back(b);
        // Clearing b makes the next bam_read1 allocate a fresh record, since the shard now owns
        // this one.
        b = nullptr;
    }
    if (r < 0) throw RuntimeError(std::string("cannot read ") + in);
    if (!current->records.empty()) submit(std::move(current));
    while (!inFlight.empty()) mergeOldest();
    // Closed only after every shard has been merged.
    pw->close();
    // rmdir removes the directory only if it is empty by then.
    rmdir(temp.c_str());
    return 0;
}

}  // namespace

// Chooses the subcommand by name and argument count. Project exceptions print a message and exit
// with 1; anything unrecognised prints usage and exits with 2.
int main(int argc, char** argv) {
    try {
        if (argc == 4 && !strcmp(argv[1], "make")) return make(argv[2], atol(argv[3]));
        if (argc == 5 && !strcmp(argv[1], "whole")) return whole(argv[2], argv[3], atoi(argv[4]));
        if (argc == 5 && !strcmp(argv[1], "parallel"))
            return parallel(argv[2], argv[3], atoi(argv[4]));
    } catch (const Exception& e) {
        fprintf(stderr, "bam_writer_bench: %s\n", e.what());
        return 1;
    }
    fprintf(stderr,
            "usage: bam_writer_bench make OUT READS | whole IN OUT THREADS | parallel IN OUT "
            "THREADS\n");
    return 2;
}
