// VCFWriter: standard output, shard results and contig indexes, appending
// indexed files, the asynchronous index cache, index kinds and failures.
#include "readdata/vcfwriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/coop/pool_workers.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/bgzfhandle.h"
#include "readdata/iohandle.h"
#include "readdata/linear_index.h"
#include "readdata/tabix.h"
#include "readdata/vcf_test_util.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

const std::vector<Contig> kContigs{{"chr1", 0, 100000}, {"chr2", 0, 100000}, {"chr3", 0, 100000}};
// The second field is the partial flag, the same one the shard test varies. Here the output is
// complete.
const GenomeIndex::Param kVcf{"vcf", false, false, false};

std::string line(const char* chrom, uint32_t pos) {
    // Builds a record with its trailing newline. Tests that compare with dataLines strip it.
    return std::string(chrom) + "\t" + std::to_string(pos) + "\t.\tA\tC\t50\tPASS\t.\n";
}

void writeLine(VCFWriter& w, const char* chrom, uint32_t pos) {
    // The span is 0-based start, 1-based end: pos - 1 .. pos covers a one-base REF.
    VCFWriter::RecordScope r(&w, pos - 1, pos);
    r.printf("%s", line(chrom, pos).c_str());
}

// One shard's part written through a clone of `w`: records at the 1-based positions.
std::unique_ptr<VCFWriter::Result> part(VCFWriter& w, const std::string& path, const char* chrom,
                                        const std::vector<uint32_t>& positions) {
    // The clone writes one part to path. The caller owns the returned result and merges it into w.
    std::unique_ptr<VCFWriter> clone(w.clone());
    std::unique_ptr<VCFWriter::Result> r(new VCFWriter::Result);
    clone->open(path.c_str());
    clone->startContig(chrom);
    for (uint32_t p : positions) writeLine(*clone, chrom, p);
    clone->endContig(r.get());
    clone->close();
    return r;
}

// Returns the exception text, or "no error" when act does not throw.
std::string expectError(const std::function<void()>& act) {
    try {
        act();
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "no error";
}

TEST(VCFWriter, StandardOutputIsPlainTextWithoutIndex) {
    test::TempDir dir;
    std::string captured = dir.file("stdout");
    // Buffered stdout is flushed before fd 1 is redirected, so earlier output does not land in the
    // capture file.
    fflush(stdout);
    // The original fd 1 is kept so it can be restored once w is destroyed.
    int saved = dup(1);
    int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    {
        VCFWriter w("Algo", kVcf);
        // The name "-" writes to standard output.
        w.open("-");
        w.writeHeader(test::makeHeader(kContigs, {}));
        w.startContig("chr1");
        writeLine(w, "chr1", 5);
        VCFWriter::Result r;
        w.endContig(&r);
        w.close();
    }
    dup2(saved, 1);
    close(saved);
    std::string text = test::read_file(captured);
    EXPECT_EQ(test::dataLines(text), std::vector<std::string>{line("chr1", 5).substr(0, line("chr1", 5).size() - 1)});
    // The first 21 bytes are the plain header line, so the output is uncompressed text.
    EXPECT_EQ(text.compare(0, 21, "##fileformat=VCFv4.2\n"), 0);
    // No index file is created beside the "-" name.
    EXPECT_NE(access("-.idx", F_OK), 0);
}

TEST(VCFWriter, ShardResultsBuildOneContigIndexPerContig) {
    for (bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "partial" : "complete");
        test::TempDir dir;
        const std::string out = dir.file("out.vcf.gz");
        VCFWriter w("Algo", GenomeIndex::Param{"vcf", partial, false, false});
        w.open(out.c_str());
        w.index()->setContigs(kContigs);
        w.writeHeader(test::makeHeader(kContigs, {}));
        struct Part {
            const char* chrom;
            std::vector<uint32_t> positions;
        } parts[] = {{"chr1", {10, 20}}, {"chr1", {}}, {"chr1", {30000}}, {"chr2", {}}, {"chr3", {5}}};
        for (const Part& p : parts) {
            std::string path = dir.file("part");
            auto r = part(w, path, p.chrom, p.positions);
            w.mergeTempFile(r.get(), path.c_str());
        }
        w.close();
        EXPECT_EQ(test::dataLines(test::vcfText(out)),
                  (std::vector<std::string>{"chr1\t10\t.\tA\tC\t50\tPASS\t.", "chr1\t20\t.\tA\tC\t50\tPASS\t.",
                                            "chr1\t30000\t.\tA\tC\t50\tPASS\t.", "chr3\t5\t.\tA\tC\t50\tPASS\t."}));
        Tabix index(GenomeIndex::Param{}, TabixLayout{Tabix::kTbiMagic, 14, 5});
        ASSERT_TRUE(index.load(out.c_str()));
        std::vector<std::string> names;
        for (const Contig& c : index.contigs()) names.push_back(c.name);
        // A contig without records is indexed only in a partial output.
        const std::vector<std::string> expected =
            partial ? std::vector<std::string>{"chr1", "chr2", "chr3"} : std::vector<std::string>{"chr1", "chr3"};
        EXPECT_EQ(names, expected);
        EXPECT_EQ(index.recordCount(), 4);
        auto* chr1 = index.getContigIndex("chr1");
        ASSERT_NE(chr1, nullptr);
        // All three chr1 records are counted, from the first and third parts, across the empty
        // part between them.
        EXPECT_EQ(chr1->count, 3);
        // The entries continue across the parts: the third record is found.
        std::vector<Chunk> chunks;
        // 29999..30000 is the 0-based span of POS 30000.
        ASSERT_TRUE(chr1->query(29999, 30000, chunks));
        // The chunk bounds are positions in the compressed stream. The loop seeks to the chunk
        // start and reads lines until it reaches the chunk end.
        BGZFHandle in(IOHandle::create(out.c_str(), "r"), -1);
        ASSERT_EQ(in.seek(chunks.front().first, SEEK_SET), chunks.front().first);
        char buf[256];
        std::string found;
        while (in.seek(0, SEEK_CUR) < chunks.front().second) {
            ssize_t n = in.read_until(buf, sizeof buf, '\n');
            ASSERT_GT(n, 0);
            // Only the last line read is kept, which is the line read just before the chunk end.
            found.assign(buf, size_t(n));
        }
        EXPECT_EQ(found, line("chr1", 30000));
    }
}

// An indexed file of the given header and records, written part by part.
void indexedFile(const std::string& path, const VCFHeader& h, const std::vector<std::pair<const char*, uint32_t>>& recs) {
    VCFWriter w("Algo", kVcf);
    w.open(path.c_str());
    w.writeHeader(h);
    const std::string tmp = path + ".part";
    // Runs of the same chromosome become one part each. For example, {chr1 5, chr2 7} gives two
    // parts, and a chromosome that reappears later becomes a separate part.
    for (size_t i = 0; i < recs.size();) {
        size_t j = i;
        std::vector<uint32_t> positions;
        for (; j < recs.size() && strcmp(recs[j].first, recs[i].first) == 0; ++j) positions.push_back(recs[j].second);
        auto r = part(w, tmp, recs[i].first, positions);
        w.mergeTempFile(r.get(), tmp.c_str());
        i = j;
    }
    w.close();
    // The shared temp part is removed only after every merge has used it.
    unlink(tmp.c_str());
}

TEST(VCFWriter, MergingIndexedFiles) {
    test::TempDir dir;
    VCFHeader h = test::makeHeader(kContigs, {});
    VCFHeader withCommandLine = h;
    withCommandLine.meta.push_back("TalvorenCommandLine.Algo=<ID=Algo,CommandLine=\"x\">");
    VCFHeader other = h;
    other.meta.push_back("source=elsewhere");
    VCFHeader longLine = h;
    longLine.meta.push_back("comment=" + std::string(3000, 'x'));
    struct Case {
        const char* what;
        std::vector<std::pair<VCFHeader, std::vector<std::pair<const char*, uint32_t>>>> files;
        std::string error;  // empty: success
        std::vector<std::string> lines;
    } cases[] = {
        {"files in order, a contig continuing into the next file",
         {{h, {{"chr1", 5}, {"chr2", 7}}}, {h, {{"chr2", 9}, {"chr3", 1}}}},
         "",
         {line("chr1", 5), line("chr2", 7), line("chr2", 9), line("chr3", 1)}},
        {"an empty file adds nothing, not even its different header",
         {{h, {{"chr1", 5}}}, {other, {}}, {h, {{"chr2", 1}}}},
         "",
         {line("chr1", 5), line("chr2", 1)}},
        {"only empty files: the first one's header",
         {{h, {}}, {h, {}}},
         "",
         {}},
        {"command-line lines may differ",
         {{h, {{"chr1", 5}}}, {withCommandLine, {{"chr2", 1}}}},
         "",
         {line("chr1", 5), line("chr2", 1)}},
        {"a header line longer than a read piece",
         {{longLine, {{"chr1", 5}}}, {longLine, {{"chr2", 1}}}},
         "",
         {line("chr1", 5), line("chr2", 1)}},
        {"other headers differ", {{h, {{"chr1", 5}}}, {other, {{"chr2", 1}}}}, "Inconsistent header in file", {}},
        {"a contig comes back", {{h, {{"chr1", 5}, {"chr2", 3}}}, {h, {{"chr1", 9}}}}, "out of order", {}},
    };
    // k runs across all cases, so input and output names stay unique within the one directory.
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> inputs;
        for (const auto& f : c.files) {
            inputs.push_back(dir.file("in" + std::to_string(k++) + ".vcf.gz"));
            indexedFile(inputs.back(), f.first, f.second);
        }
        const std::string out = dir.file("merged" + std::to_string(k) + ".vcf.gz");
        VCFWriter w("Algo", kVcf);
        w.open(out.c_str());
        // All merges run in one expectError, so the first merge that throws stops the later ones.
        std::string error = expectError([&] {
            for (const std::string& in : inputs) w.merge(in.c_str());
        });
        // close runs after a failed merge too.
        w.close();
        if (!c.error.empty()) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(error, "no error");
        std::string text = test::vcfText(out);
        // The expected header is the first input's lines before #CHROM.
        std::string firstHeader = test::vcfText(inputs[0]);
        firstHeader.resize(firstHeader.find("#CHROM"));
        EXPECT_EQ(text.compare(0, firstHeader.size(), firstHeader), 0) << text;
        std::string data;
        for (const std::string& l : c.lines) data += l;
        EXPECT_EQ(text.substr(text.find('\n', text.find("#CHROM")) + 1), data);
        if (!c.lines.empty()) {
            // bcftools reads the merged index and prints its record count, which must equal the
            // number of data lines.
            auto t = test::run_command({"/usr/bin/bcftools", "index", "-n", out});
            EXPECT_EQ(t.out, std::to_string(c.lines.size()) + "\n") << t.err;
        }
    }
}

TEST(VCFWriter, PlainPartIntoCompressedOutputIsRefused) {
    test::TempDir dir;
    const std::string plain = dir.file("in.vcf");
    // A plain .vcf name gets a linear index, as the index-kind test shows.
    indexedFile(plain, test::makeHeader(kContigs, {}), {{"chr1", 5}});
    VCFWriter w("Algo", kVcf);
    w.open(dir.file("out.vcf.gz").c_str());
    w.index()->setContigs(kContigs);
    // The plain file's index is a linear one; the part is read back as a plain stream.
    std::unique_ptr<IOHandle> src(IOHandle::create(plain.c_str(), "r"));
    LinearIndex idx(GenomeIndex::Param{});
    ASSERT_TRUE(idx.load(plain.c_str()));
    VCFWriter::Result r;
    // r.ci points into idx, which owns it. It is reset before r and idx are destroyed.
    r.ci = idx.getContigIndex("chr1");
    EXPECT_EQ(expectError([&] { w.merge(&r, src.get()); }), "Error: Algo: Incompatible temp file format\n");
    r.ci = nullptr;
    w.close();
}

// A contig index that records what it is given.
class RecordingIndex : public GenomeIndex::ContigIndex {
public:
    bool query(uint32_t, uint32_t, std::vector<Chunk>&) const override { return false; }
    void add(uint32_t s, uint32_t e, off_t offset) override { entries.push_back({s, e, offset}); }
    void add(const GenomeIndex::ContigIndex&, const BlockMap&) override {}
    void trim(int, off_t) override {}
    struct Entry {
        uint32_t s, e;
        off_t offset;
        bool operator==(const Entry& o) const { return s == o.s && e == o.e && offset == o.offset; }
    };
    std::vector<Entry> entries;
};

// Entries of 3,000 lines of 60 bytes (1,088 fill a block exactly), with or
// without a pool.
std::vector<RecordingIndex::Entry> cacheEntries(const std::string& path, thread_coop* pool) {
    // A raw pointer, because the cache holds the address of this pointer and of the contig index
    // pointer.
    IOHandle* out = new BGZFHandle(IOHandle::create(path.c_str(), "w"), -1);
    RecordingIndex ci;
    GenomeIndex::ContigIndex* contig = &ci;
    {
        VCFWriter::AsyncIndexCache cache(&out, &contig);
        // A compressed output accepts the cache with a pool, and with nullptr as well.
        EXPECT_EQ(cache.start(pool), 1);
        std::string text(59, 'x');
        text.push_back('\n');
        for (uint32_t i = 0; i < 3000; ++i) {
            EXPECT_EQ(out->write(text.data(), text.size()), 60);
            // Each entry is added after its line is written, so its offset is where the record
            // ends.
            cache.add(i, i + 1);
        }
        // flush must resolve every queued entry before the count is checked.
        cache.flush();
        EXPECT_EQ(ci.entries.size(), 3000u);
        // The stream reports blocks until it is closed.
        EXPECT_EQ(out->close(), 0);
    }
    // out is deleted only after the cache's scope has ended.
    delete out;
    return ci.entries;
}

TEST(AsyncIndexCache, EntriesEqualTheSynchronousOnes) {
    test::TempDir dir;
    thread_coop pool;
    std::atomic<int> running{1};
    // Four workers serve the pool until running drops to 0.
    start_pool_workers(pool, 4, running, 10);
    auto sync = cacheEntries(dir.file("sync.gz"), nullptr);
    auto async = cacheEntries(dir.file("async.gz"), &pool);
    running = 0;
    pool.join();
    EXPECT_TRUE(sync == async);
    // The record that fills the first block ends at the next block's start.
    ASSERT_GT(sync.size(), 1088u);
    // Record 1087 is the 1088th, and it ends at 1088 * 60 = 65280, filling block 0. Its offset
    // therefore has a zero in-block part and a non-zero block start.
    EXPECT_EQ(sync[1087].offset & 0xffff, 0);
    EXPECT_GT(sync[1087].offset >> 16, 0);
    // Record 1086 ends at 1087 * 60 = 65220 bytes into block 0.
    EXPECT_EQ(sync[1086].offset, (off_t(0) << 16) | (1087 * 60));
    // Record 1088 ends 60 bytes into the second block.
    EXPECT_EQ(sync[1088].offset, sync[1087].offset + 60);

    // A plain output refuses asynchronous mode; entries go in at once.
    IOHandle* plain = IOHandle::create(dir.file("plain").c_str(), "w");
    RecordingIndex ci;
    GenomeIndex::ContigIndex* contig = &ci;
    VCFWriter::AsyncIndexCache cache(&plain, &contig);
    // A plain output refuses the pool: start returns 0, and each add records at once the offset
    // after "abc\n", which is 4.
    EXPECT_EQ(cache.start(&pool), 0);
    EXPECT_EQ(plain->write("abc\n", 4), 4);
    cache.add(1, 2);
    EXPECT_EQ(ci.entries.size(), 1u);
    EXPECT_EQ(ci.entries[0].offset, 4);
    EXPECT_EQ(plain->close(), 0);
    delete plain;
}

TEST(VCFWriter, EndContigResolvesQueuedEntries) {
    test::TempDir dir;
    thread_coop pool;
    std::atomic<int> running{1};
    start_pool_workers(pool, 4, running, 10);
    {
        VCFWriter w("Algo", kVcf);
        w.open(dir.file("out.vcf.gz").c_str());
        // A positive result means the compressed output accepted asynchronous indexing.
        EXPECT_GT(w.setAsync(&pool), 0);
        w.startContig("chr1");
        for (uint32_t p = 1; p <= 5000; ++p) writeLine(w, "chr1", p);
        VCFWriter::Result r;
        w.endContig(&r);
        // A count of 5000 shows that endContig waited for every queued entry.
        EXPECT_EQ(r.ci->count, 5000);
        // The contig index's end offset equals the output's current position.
        EXPECT_EQ(r.ci->end_offset, w.output()->seek(0, SEEK_CUR));
        w.close();
    }
    // The workers are stopped only after w is destroyed.
    running = 0;
    pool.join();
}

TEST(VCFWriter, IndexKindFollowsTheOutputName) {
    struct Case {
        const char* name;
        const char* stale;    // index file left by an earlier output
        const char* written;  // index file of this output
    } cases[] = {
        {"out.vcf.gz", ".idx", ".tbi"},
        {"out.vcf.gz", ".csi", ".tbi"},
        {"out.vcf", ".tbi", ".idx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " beside " + c.stale);
        test::TempDir dir;
        const std::string out = dir.file(c.name);
        // The stale index file is written before the output.
        test::write_file(out + c.stale, "stale");
        indexedFile(out, test::makeHeader(kContigs, {}), {{"chr1", 5}});
        EXPECT_EQ(access((out + c.written).c_str(), F_OK), 0);
        EXPECT_NE(access((out + c.stale).c_str(), F_OK), 0) << "stale index left";
        // A reader choosing by the files beside the output gets a matching index.
        std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(out.c_str(), GenomeIndex::Param{}));
        EXPECT_TRUE(idx->load(out.c_str()));
        EXPECT_EQ(idx->recordCount(), 1);
    }
}

TEST(VCFWriter, Failures) {
    test::TempDir dir;
    {
        VCFWriter w("Algo", kVcf);
        // The missing directory makes open throw an error that names the file.
        EXPECT_EQ(expectError([&] { w.open(dir.file("missing/out.vcf").c_str()); }),
                  "Error: Algo: Failed to open output file " + dir.file("missing/out.vcf") + "\n");
    }
    {
        const std::string out = dir.file("out.vcf.gz");
        mkdir((out + ".tbi").c_str(), 0777);  // the index file cannot be created
        VCFWriter w("Algo", kVcf);
        w.open(out.c_str());
        // The detailed reason with its errno text goes to stderr. The thrown error only names the
        // file.
        test::CaptureFd err(2);
        std::string e = expectError([&] { w.close(); });
        EXPECT_EQ(err.finish(), "Failed to create tabix file " + out + ".tbi: Is a directory\n");
        EXPECT_EQ(e, "Error: Algo: failed to save index for file " + out + "\n");
    }
    {
        VCFWriter w("Algo", kVcf);
        w.open(dir.file("out2.vcf.gz").c_str());
        VCFWriter::Result r;
        // A missing part file fails on open, and the message includes the errno text.
        EXPECT_EQ(expectError([&] { w.mergeTempFile(&r, dir.file("nothere").c_str()); }),
                  "Error: Algo: Failed to open temp file " + dir.file("nothere") + ", No such file or directory\n");
        // A missing merge input fails first when its index is loaded.
        EXPECT_EQ(expectError([&] { w.merge(dir.file("nothere").c_str()); }),
                  "Error: Algo: Failed to load index for file " + dir.file("nothere") + "\n");
        w.close();
    }
}

}  // namespace
}  // namespace talvoren
