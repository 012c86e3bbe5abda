/*
 * Tests mergeSortedVcfPieces and mergeSortedVcfFiles, which read sorted pieces (byte ranges of
 * files, or whole files) and write one stream ordered by contig index, position and line bytes.
 * The stream can be preceded by a header, and .gz output is indexed for tabix. The first test
 * builds pieces with VcfLineRecordHelper on several threads and checks the merge across several
 * thread counts, with and without a worker pool. The other tests cover ties, empty input, error
 * reporting, unknown contigs and the VcfMergeSkipWrite environment setting.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "readdata/iohandle.h"
#include "readdata/vcf_line_record_helper.h"
#include "readdata/vcf_piece_merge.h"
#include "readdata/vcf_test_util.h"
#include "readdata/vcfcache.h"
#include "readdata/vcfheader.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

class VcfPieceMergeTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ContigList contigs{{{"chr1", 100000}, {"chr2", 80000}, {"chr3", 60000}}};
    VCFHeader header() {
        VCFHeader h;
        h.setContigs(contigs.contigs, nullptr);
        h.addSample("S1");
        return h;
    }
    std::string headerText() {
        const std::string path = dir.file("header.vcf");
        // The header file is created empty before IOHandle opens it for writing.
        test::write_file(path, "");
        std::unique_ptr<IOHandle> out(IOHandle::create(path.c_str(), "w"));
        header().write(out.get());
        EXPECT_EQ(out->close(), 0);
        return test::read_file(path);
    }
    std::string contigIndex(const std::string& line) {
        const std::string name = line.substr(0, line.find('\t'));
        // Returns the line's contig as a decimal index into contigs.names; a name not in the list
        // gives names.size().
        return std::to_string(std::find(contigs.names.begin(), contigs.names.end(), name) - contigs.names.begin());
    }
};

// Workers buffer lines in any order and leave sorted pieces; the merge of all
// pieces equals one sorted stream, whatever the thread count and pool.
TEST_F(VcfPieceMergeTest, PiecesOfSeveralWorkersMergeIntoOneSortedStream) {
    std::mt19937 rng(3);
    std::vector<std::string> lines = test::lines_of(test::vcf_body(contigs, 4000, 300, rng));
    std::vector<std::string> expected = lines;
    test::sort_lines(expected, contigs);
    std::shuffle(lines.begin(), lines.end(), rng);

    const int workers = 4;
    std::vector<std::unique_ptr<VcfLineRecordHelper>> buffers;
    for (int w = 0; w < workers; ++w)
        buffers.emplace_back(new VcfLineRecordHelper("algo", dir.file("score.txt"), dir.path(), 20000));
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            // Worker w takes every fourth shuffled line starting at w, so each buffer sees an
            // unsorted quarter of the input.
            for (size_t i = size_t(w); i < lines.size(); i += workers) {
                const std::string& l = lines[i];
                const int contig = std::stoi(contigIndex(l));
                // The position is parsed from the field after the first tab; atoi stops at the
                // next tab.
                buffers[w]->add(contig, atoi(l.c_str() + l.find('\t') + 1), l.c_str(), int(l.size()));
            }
            // close runs on the worker thread, so each buffer's last piece is written before the
            // join.
            buffers[w]->close();
        });
    for (std::thread& t : threads) t.join();
    VcfPieceMap pieces;
    size_t ranges = 0;
    for (auto& b : buffers)
        for (const auto& f : b->pieces) {
            pieces[f.first] = f.second;
            ranges += f.second.size();
        }
    ASSERT_EQ(pieces.size(), size_t(workers));
    // More than 20 ranges over four files shows that the 20000-byte limit was reached many times,
    // so each file holds many pieces to merge.
    ASSERT_GT(ranges, 20u);

    std::string sorted = headerText();
    for (const std::string& l : expected) sorted += l;
    const VCFHeader h = header();
    test::WorkerPool pool(4);
    struct Run {
        int threads;
        bool pool;
        const char* out;
    } runs[] = {{0, false, "a.vcf"}, {3, false, "b.vcf"}, {8, true, "c.vcf.gz"}, {16, true, "d.vcf"},
                {200, false, "e.vcf"}};
    for (const Run& r : runs) {
        const std::string out = dir.file(r.out);
        mergeSortedVcfPieces("algo", contigs.contigs, pieces, out.c_str(), &h, r.threads, r.pool ? &pool.pool : nullptr);
        EXPECT_TRUE(test::sameText(test::vcfText(out), sorted)) << r.out;
    }
    // The index of the compressed output answers region queries.
    const std::string gz = dir.file("c.vcf.gz");
    EXPECT_EQ(test::shell("tabix -l " + gz), "chr1\nchr2\nchr3\n");
    std::string region;
    for (const std::string& l : expected) {
        const test::Span s = test::spanOf(l);
        // Spans are treated as 0-based half-open, so overlap with [30000, 30500) is what tabix's
        // 1-based region chr2:30001-30500 must return.
        if (s.chrom == "chr2" && s.start < 30500 && s.end > 30000) region += l;
    }
    EXPECT_EQ(test::shell("tabix " + gz + " chr2:30001-30500"), region);
    // The plain output's linear index too.
    VCFCache plain(dir.file("d.vcf").c_str(), GenomeIndex::Param());
    plain.setContig("chr2");
    plain.advance(30000, 30500);
    std::vector<const VCFCache::Event*> events;
    plain.getEvents(30000, 30500, events);
    // VCFCache reading the plain output must find the same number of records in that window.
    EXPECT_EQ(events.size(), test::lines_of(region).size());
}

TEST_F(VcfPieceMergeTest, TiesDuplicatesAndRepeatedFiles) {
    // Equal contig and POS come out in the byte order of the lines; identical
    // lines of two pieces both appear; a file listed twice is merged twice.
    const std::string a = "chr1\t1\t.\tA\tT\t.\n", b = "chr1\t1\t.\tA\tC\t.\n", c = "chr2\t3\t.\tG\tT\t.\n";
    test::write_file(dir.file("p1"), a + c);
    test::write_file(dir.file("p2"), b + c);
    const std::string out = dir.file("o.vcf");
    // No header, zero threads and no pool are used; p1 is listed twice.
    mergeSortedVcfFiles("algo", contigs.contigs, {dir.file("p1"), dir.file("p2"), dir.file("p1")}, out.c_str(),
                        nullptr, 0, nullptr);
    // b precedes a at chr1:1 because its ALT C sorts before T, and c appears once from each of the
    // three listed files.
    EXPECT_EQ(test::data_lines_text(out), b + a + a + c + c + c);
    // A record at POS 1 of span 1 is indexed as [0, 1).
    VCFCache vcf(out.c_str(), GenomeIndex::Param());
    vcf.setContig("chr1");
    // The three events found in [0,1) are b and both copies of a, each at POS 1 with a one-base
    // REF.
    vcf.advance(0, 1);
    std::vector<const VCFCache::Event*> events;
    vcf.getEvents(0, 1, events);
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(VcfPieceMergeTest, WithoutPiecesTheOutputHoldsTheHeaderOrNothing) {
    const VCFHeader h = header();
    // With a header but no pieces, the output is exactly the header text.
    mergeSortedVcfPieces("algo", contigs.contigs, {}, dir.file("h.vcf").c_str(), &h, 4, nullptr);
    EXPECT_EQ(test::read_file(dir.file("h.vcf")), headerText());
    mergeSortedVcfPieces("algo", contigs.contigs, {}, dir.file("n.vcf.gz").c_str(), nullptr, 4, nullptr);
    EXPECT_EQ(test::vcfText(dir.file("n.vcf.gz")), "");
    // Without a header the compressed output holds no text, and tabix -l prints no contig for it.
    EXPECT_EQ(test::shell("tabix -l " + dir.file("n.vcf.gz")), "");
}

TEST_F(VcfPieceMergeTest, FailuresReachTheCaller) {
    // A corrupt line far enough into a piece to be met by the reader thread.
    std::string big;
    // Positions count up from 1, so all these lines are in order; the loop stops once the text
    // reaches 1500000 bytes.
    for (int pos = 1; big.size() < 1500000; ++pos) big += "chr1\t" + std::to_string(pos) + "\t.\tA\tC\t.\n";
    test::write_file(dir.file("late"), big + "chr1\t999999\tbroken\n");
    // Pieces out of order.
    test::write_file(dir.file("unsorted"), "chr2\t5\t.\tA\tC\t.\nchr1\t5\t.\tA\tC\t.\n");
    test::write_file(dir.file("back"), "chr1\t50\t.\tA\tC\t.\nchr1\t5\t.\tA\tC\t.\n");
    // Each case merges one file with 8 threads and must throw a RuntimeError whose message
    // contains the expected text; both unsorted inputs are reported at the first line that goes
    // backwards, chr1:5.
    const std::pair<const char*, std::string> cases[] = {
        {"late", "algo: " + dir.file("late") + " is corrupted"},
        {"unsorted", "algo: Pieces merged into " + dir.file("o.vcf") + " are not sorted at chr1:5"},
        {"back", "algo: Pieces merged into " + dir.file("o.vcf") + " are not sorted at chr1:5"},
        {"missing", "algo: Cannot not open file " + dir.file("missing")},
    };
    for (const auto& c : cases) {
        try {
            mergeSortedVcfFiles("algo", contigs.contigs, {dir.file(c.first)}, dir.file("o.vcf").c_str(), nullptr, 8,
                                nullptr);
            // Reached only if the merge returned instead of throwing.
            ADD_FAILURE() << c.first;
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.second), std::string::npos) << e.what();
        }
    }
}

TEST_F(VcfPieceMergeTest, LinesOfOtherContigsAreSkippedAndReported) {
    test::write_file(dir.file("p"), "chr1\t5\t.\tA\tC\t.\nchrUn\t1\t.\tA\tC\t.\nchrM\t9\t.\tA\tC\t.\n");
    test::CaptureFd err(2);
    mergeSortedVcfFiles("algo", contigs.contigs, {dir.file("p")}, dir.file("o.vcf").c_str(), nullptr, 0, nullptr);
    // The two skipped lines are reported as one warning on stderr that names the file, and the
    // merge still finishes.
    EXPECT_EQ(err.finish(), "Warning: algo: skipped 2 lines of " + dir.file("p") +
                                " whose contig is not in the reference\n");
    EXPECT_EQ(test::data_lines_text(dir.file("o.vcf")), "chr1\t5\t.\tA\tC\t.\n");
}

TEST_F(VcfPieceMergeTest, SkipWriteMergesWithoutWritingRecords) {
    test::write_file(dir.file("p"), "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\nchr1\t5\t.\tA\tC\t.\n");
    for (const char* setting : {"VcfMergeSkipWrite=", "OTHER=1"}) {
        const std::string out = dir.file("o.vcf");
        test::CommandResult r =
            test::run_command({TALVOREN_VCF_PROBE_PATH, "merge", out, "chr1,chr2", dir.file("p")}, {setting});
        ASSERT_EQ(r.status, 0) << r.err;
        // VcfMergeSkipWrite counts as set even with an empty value, and then no record reaches the
        // output; the unrelated variable leaves the record in place.
        EXPECT_EQ(test::data_lines_text(out), setting[0] == 'V' ? "" : "chr1\t5\t.\tA\tC\t.\n") << setting;
        // The #CHROM header line is present in both cases.
        EXPECT_NE(test::read_file(out).find("#CHROM"), std::string::npos) << setting;
    }
}

}  // namespace
}  // namespace talvoren
