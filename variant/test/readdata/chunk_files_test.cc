/*
 * Tests merging of chunk files and the chunk index text. A chunk entry pairs a path with
 * virtual-offset boundaries, and each consecutive pair delimits one sorted run. merge_chunkfiles
 * output is compared with samtools merge, on all lines and on region queries, for 0, 1 and 4
 * threads, and refused merges are checked to keep their inputs. readChunkIndex and writeChunkIndex
 * are checked on index text, and MultiChunkStream on merging tag-sorted runs. Files marked with
 * noteRunFile are gone after the final merge, while files passed to forgetRunFile remain.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/BamChunkImpl.h"
#include "readdata/bam_aux.h"
#include "readdata/bam_fixture.h"
#include "readdata/read_writer_fixture.h"
#include "readdata/run_files.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string prefixed(const std::string& sam, const std::string& prefix) {
    std::istringstream in(sam);
    std::string line, out;
    while (std::getline(in, line)) out += (line[0] == '@' ? "" : prefix) + line + "\n";
    return out;
}

// Writes the records as consecutive runs of one chunk file; the boundaries
// are the virtual offsets between runs. runs[i] lists record indexes.
std::vector<uint64_t> writeRuns(const std::string& path, const test::BamRecords& in,
                                const std::vector<std::vector<size_t>>& runs) {
    BAMImpl out(path.c_str());
    out.open("w");
    out.setHeader(in.header);
    EXPECT_EQ(out.writeHeader(), 0);
    // The first boundary is the position after the header; each run then adds its end. An empty
    // run therefore repeats the previous boundary.
    std::vector<uint64_t> bounds{uint64_t(out.tell())};
    for (const auto& run : runs) {
        for (size_t i : run) EXPECT_GT(out.write(in.records[i]), 0);
        bounds.push_back(uint64_t(out.tell()));
    }
    EXPECT_EQ(out.close(), 0);
    out.header = nullptr;
    return bounds;
}

// SAM lines with their tags in one order (samtools merge moves RG to the end).
std::string tagsSorted(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        std::string field;
        while (std::getline(f, field, '\t')) fields.push_back(field);
        // The first 11 fields are the fixed SAM columns; only the optional tags after them are put
        // in order.
        if (fields.size() > 11) std::sort(fields.begin() + 11, fields.end());
        for (size_t i = 0; i < fields.size(); ++i) out += (i ? "\t" : "") + fields[i];
        out += "\n";
    }
    return out;
}

// Line counts, then the first line where two texts differ (tags in any order).
::testing::AssertionResult sameLines(const std::string& gotText, const std::string& wantText) {
    std::istringstream a(tagsSorted(gotText)), b(tagsSorted(wantText));
    std::string la, lb;
    for (int line = 1;; ++line) {
        // When one text runs out first, the failure shows "(end)" for the missing line.
        const bool ha = bool(std::getline(a, la)), hb = bool(std::getline(b, lb));
        if (!ha && !hb) return ::testing::AssertionSuccess();
        if (ha != hb || la != lb)
            return ::testing::AssertionFailure()
                   << "line " << line << "\n got: " << (ha ? la : "(end)")
                   << "\nwant: " << (hb ? lb : "(end)");
    }
}

// The regions include a whole chromosome and "*", the unplaced reads, so region output checks
// index coverage of every kind.
const std::vector<std::string> kRegions = {"chr1:1-20000", "chr1:150000-150100", "chr2:16384-40000",
                                           "chr3", "*"};

std::string viewRegions(const std::string& bam) {
    std::vector<std::string> args{"view", bam};
    args.insert(args.end(), kRegions.begin(), kRegions.end());
    return test::samtools(args);
}

TEST(ChunkFiles, MergeOfThreeFilesFollowsSamtoolsMerge) {
    test::TempDir dir;
    std::vector<std::string> plain;
    for (int i = 0; i < 3; ++i) {
        plain.push_back(dir.file("c" + std::to_string(i) + ".bam"));
        test::sam_to_bam(
            prefixed(test::generated_sam(1500 + 500 * i, 40 + i), "f" + std::to_string(i) + "_"),
            plain.back());
        test::sort_for_merge(plain.back());
        forgetRunFile(plain.back());  // stands for a user's file from here on
    }
    const std::string reference = dir.file("samtools_merge.bam");
    // "-c" and "-p" combine colliding RG and PG header lines, so the reference header does not
    // gain renamed copies.
    test::samtools({"merge", "-f", "-c", "-p", "-o", reference, plain[0], plain[1], plain[2]});
    test::samtools({"index", reference});
    const std::string wantAll = test::samtools({"view", reference});
    const std::string wantRegions = viewRegions(reference);

    // The third file becomes a chunk file of two interleaved runs and an empty one.
    test::BamRecords third(plain[2]);
    std::vector<std::vector<size_t>> runs(2);
    // Even-numbered records go to run 0 and odd-numbered ones to run 1; the empty run inserted
    // between them makes multiBounds[1] equal multiBounds[2].
    for (size_t i = 0; i < third.records.size(); ++i) runs[i % 2].push_back(i);
    runs.insert(runs.begin() + 1, std::vector<size_t>());
    const std::string multi = dir.file("multi.chunk");
    const std::vector<uint64_t> multiBounds = writeRuns(multi, third, runs);
    ASSERT_EQ(multiBounds.size(), 4u);
    EXPECT_EQ(multiBounds[1], multiBounds[2]);

    auto afterHeader = [](const std::string& path) {
        std::unique_ptr<BamChunkImpl> h(BamChunkImpl::openChunkFile(path.c_str()));
        return uint64_t(h->tell());
    };
    // A file of the run with a single boundary contributes nothing.
    const std::string noRange = dir.file("norange.chunk");
    test::write_file(noRange, test::read_file(plain[0]));
    noteRunFile(noRange);
    noteRunFile(multi);
    // Ends of UINT64_MAX and INT64_MAX both mean to the end of the file. noRange has only one
    // boundary and so gives no run.
    ChunkFileList chunks{{plain[0], {afterHeader(plain[0]), UINT64_MAX}},
                         {noRange, {afterHeader(noRange)}},
                         {plain[1], {afterHeader(plain[1]), 9223372036854775807ULL}},
                         {multi, multiBounds}};

    test::BamRecords header(plain[0]);
    for (int threads : {0, 1, 4}) {
        const std::string out = dir.file("merged" + std::to_string(threads) + ".bam");
        // Only the last merge passes true; removal of the noted files is checked after the loop.
        const bool last = threads == 4;
        const int64_t n =
            merge_chunkfiles("", chunks, out, header.header, {}, "bam", threads, last);
        // The merge returns its record count, which must match the number of lines samtools prints
        // for the reference.
        EXPECT_EQ(n, int64_t(std::count(wantAll.begin(), wantAll.end(), '\n'))) << threads;
        EXPECT_TRUE(test::quickcheck(out)) << threads;
        EXPECT_TRUE(sameLines(test::samtools({"view", out}), wantAll)) << threads;
        // Region queries on the merged file must return the same lines as on the indexed
        // reference.
        EXPECT_TRUE(sameLines(viewRegions(out), wantRegions)) << threads;
    }
    // Only the files this run wrote are removed; the others are someone else's.
    EXPECT_TRUE(exists(plain[0]));
    EXPECT_TRUE(exists(plain[1]));
    EXPECT_FALSE(exists(multi));
    EXPECT_FALSE(exists(noRange));
}

TEST(ChunkFiles, RefusedMergesKeepTheirInputs) {
    test::TempDir dir;
    const std::string bam = dir.file("in.chunk");
    test::sam_to_bam(test::generated_sam(50, 3), bam);
    noteRunFile(bam);
    test::BamRecords header(bam);
    const struct {
        const char* format;
        bool withRange;
    } cases[] = {{"cram", true}, {"sam", true}, {"bam", false}};
    for (const auto& c : cases) {
        ChunkFileList chunks{
            {bam, c.withRange ? std::vector<uint64_t>{0, UINT64_MAX} : std::vector<uint64_t>{0}}};
        EXPECT_THROW(
            merge_chunkfiles("", chunks, dir.file("out.bam"), header.header, {}, c.format, 2, true),
            InvalidArgument)
            << c.format;
        EXPECT_TRUE(exists(bam)) << c.format;
    }
    // No output file is created by any refused merge.
    EXPECT_FALSE(exists(dir.file("out.bam")));
}

TEST(ChunkFiles, ChunkIndexText) {
    test::TempDir dir;
    const std::string bam = dir.file("whole.bam");
    test::sam_to_bam(test::generated_sam(20, 9), bam);
    uint64_t afterHeader;
    {
        std::unique_ptr<BamChunkImpl> h(BamChunkImpl::openChunkFile(bam.c_str()));
        afterHeader = uint64_t(h->tell());
    }
    const struct {
        const char* text;
        ChunkFileList want;
    } cases[] = {
        {"x.bam[0] 100 200\nx.bam[1] 200 300\n", {{"x.bam", {100, 200, 300}}}},
        {"x.bam[0] 1 2\ny.bam[0] 3 4\nx.bam[0] 5 6\n",
         {{"x.bam", {1, 2}}, {"y.bam", {3, 4}}, {"x.bam", {5, 6}}}},
        {"a.bam 7\n\nb.bam[0] 8 9\n", {{"b.bam", {8, 9}}}},  // two fields, or none: ignored
        {"x.bam[0] 1 2\nWHOLE\n",
         {{"x.bam", {1, 2}}, {"WHOLE", {afterHeader, 9223372036854775807ULL}}}},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        ChunkFileList want = c.want;
        const size_t at = text.find("WHOLE");
        if (at != std::string::npos) text.replace(at, 5, bam);
        for (auto& f : want)
            if (f.first == "WHOLE") f.first = bam;
        const std::string path = dir.file("list.chunks.idx");
        test::write_file(path, text);
        // The stale entry must be replaced, not kept, when the index is read.
        ChunkFileList got{{"stale", {1}}};
        ASSERT_TRUE(readChunkIndex(got, path.c_str())) << c.text;
        EXPECT_EQ(got, want) << c.text;
        // Written back and read again, the list is the same.
        const std::string again = dir.file("again.chunks.idx");
        // Writing and reading again must give the same list, so the text form keeps the boundaries
        // and the file order.
        ASSERT_TRUE(writeChunkIndex(got, again.c_str()));
        ChunkFileList round;
        ASSERT_TRUE(readChunkIndex(round, again.c_str()));
        EXPECT_EQ(round, want) << c.text;
    }
    ChunkFileList none;
    EXPECT_FALSE(readChunkIndex(none, dir.file("missing.idx").c_str()));
    // A missing index file and a path in a nonexistent directory both return false.
    EXPECT_FALSE(writeChunkIndex(none, dir.file("no/such/dir.idx").c_str()));
}

// Tag values of a chunk file's runs, each run sorted by BamTagLess.
TEST(ChunkFiles, MultiChunkStreamMergesRunsByTag) {
    // setTag picks the tag that every BamTagLess comparison below uses.
    BamTagLess::setTag("XT");
    test::TempDir dir;
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@RG\tID:g\tSM:s\n";
    const char* values[] = {"GGA", "ACT", "TTT", "ACT", "CCC", "AAA", "GGA", "TTA"};
    for (int i = 0; i < 240; ++i) {
        // 7919 shares no factor with 240, so the names are a permutation of q1000 to q1239.
        const std::string name = "q" + std::to_string(1000 + (i * 7919) % 240);
        sam += name + "\t" + (i % 3 == 0 ? "73" : "137") + "\tchr1\t" + std::to_string(1 + i) +
               "\t60\t4M\t=\t1\t0\tACGT\t*\tRG:Z:g" +
               (i % 11 == 0 ? "" : std::string("\tXT:Z:") + values[i % 8]) + "\n";
    }
    const std::string src = dir.file("src.bam");
    test::sam_to_bam(sam, src);
    test::BamRecords in(src);
    auto after = [](bam1_t* a, bam1_t* b) { return BamTagLess()(a, b); };
    // Three runs of every third record, each sorted, and an empty run.
    std::vector<std::vector<size_t>> runs(3);
    for (size_t i = 0; i < in.records.size(); ++i) runs[i % 3].push_back(i);
    for (auto& run : runs)
        std::stable_sort(run.begin(), run.end(),
                         [&](size_t a, size_t b) { return after(in.records[b], in.records[a]); });
    runs.push_back({});
    const std::string chunk = dir.file("tags.chunk");
    const std::vector<uint64_t> bounds = writeRuns(chunk, in, runs);

    std::vector<bam1_t*> want(in.records);
    std::stable_sort(want.begin(), want.end(), [&](bam1_t* a, bam1_t* b) { return after(b, a); });
    for (int workers : {0, 2}) {
        test::TestPool pool(workers);
        MultiChunkStream<BamTagLess> s(MultiChunkFileInfo(chunk, {bounds.begin(), bounds.end()}),
                                       &pool.pool);
        bam1_t* rec = nullptr;
        // input starts at -1 and must come back as 0 from each read, since the whole chunk file is
        // one input.
        int input = -1;
        size_t k = 0;
        while (s.read(rec, input) > 0) {
            EXPECT_EQ(input, 0);
            ASSERT_LT(k, want.size());
            EXPECT_STREQ(bam1_qname(rec), bam1_qname(want[k])) << k;
            EXPECT_EQ(rec->core.flag, want[k]->core.flag) << k;
            ++k;
        }
        EXPECT_EQ(k, want.size()) << workers;
        // rec is reused across reads and freed once, when the stream is done.
        bam_destroy1(rec);
    }
    // Two boundaries: one run over the whole file, still one stream.
    MultiChunkStream<BamTagLess> one(MultiChunkFileInfo(chunk, {bounds.front(), bounds.back()}),
                                     nullptr);
    bam1_t* rec = nullptr;
    size_t n = 0;
    while (one.read(rec) > 0) ++n;
    bam_destroy1(rec);
    EXPECT_EQ(n, in.records.size());
}

}  // namespace
}  // namespace talvoren
