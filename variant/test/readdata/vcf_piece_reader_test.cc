/*
 * Tests the piece reader. VcfHandle opens a plain or BGZF file against a contig list, dup gives a
 * copy that setRange limits to a byte range, and FetchState reads that range as parsed records:
 * fill loads the first record and next moves on. AggregateVcfRecordStream merges the iterators
 * pushed on its queue into one stream ordered by contig, position and line bytes, and Merge below
 * wraps it. The tests cover range bounds, the span taken from REF, skipped unknown contigs,
 * corrupt lines, lines without a final newline and the VCF_MAX_LEN batch limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/bgzf_test_util.h"
#include "readdata/vcf_piece_reader.h"
#include "readdata/vcf_test_util.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Reads every record of the given pieces through an AggregateVcfRecordStream.
struct Merge {
    std::vector<std::unique_ptr<VcfHandle>> handles;
    AggregateVcfRecordStream stream;

    // Each range gets its own duplicated handle, which handles keeps alive because the fetch state
    // holds a raw pointer to it.
    void add(VcfHandle& file, int64_t begin, int64_t end) {
        handles.emplace_back(file.dup());
        handles.back()->setRange(begin, end);
        auto state = std::make_shared<VcfHandle::FetchState>(handles.back().get());
        // A range without any record releases its state and is never queued, so the stream only
        // holds ranges with at least one record.
        if (!state->fill()) state->release();
        if (state->current) stream.queue->push(VcfHandle::iterator(state));
    }
    std::string text() {
        std::string out;
        VcfLineRecord* r = nullptr;
        while (stream.next(&r) > 0) {
            // Each record's length field must match the length of its NUL-terminated text.
            EXPECT_EQ(int(strlen(r->text)), r->length);
            out += r->text;
        }
        freeVcfLineRecord(r);
        return out;
    }
};

class VcfPieceReaderTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ContigList contigs{{{"chr1", 100000}, {"chr2", 100000}, {"chrX", 100000}}};
};

TEST_F(VcfPieceReaderTest, MergesRangesAndFilesInLineOrder) {
    // Three sorted pieces: two byte ranges of one plain file (one piece after
    // a header line) and a whole BGZF file; a tie at chr1:200 is ordered by
    // the bytes of the line and an identical line from two pieces comes twice.
    const std::string a1 = "chr1\t200\t.\tC\tT\t.\n";
    const std::string a2 = "chr2\t5\t.\tA\tG\t.\n";
    const std::string b1 = "chr1\t10\t.\tA\tG\t.\n";
    const std::string b2 = "chr1\t200\t.\tC\tA\t.\n";
    const std::string b3 = "chrX\t7\t.\tA\tG\t.\n";
    const std::string piece1 = "##fileformat=VCFv4.2\n" + a1 + a2;
    const std::string piece2 = b1 + b2 + a2 + b3;
    test::write_file(dir.file("plain"), piece1 + piece2);
    const std::string c1 = "chr1\t150\t.\tG\tT\t.\n";
    test::write_bgzf(dir.file("c.vcf.gz"), "#CHROM\tPOS\n" + c1 + b2);

    VcfHandle plain("algo", &contigs.contigs, dir.file("plain"));
    VcfHandle gz("algo", &contigs.contigs, dir.file("c.vcf.gz"));
    Merge m;
    // An end of -1 reads to the end of the file, and an end of 0 on the BGZF file reads it whole,
    // as the plain-file cases in the next test also show.
    m.add(plain, 0, int64_t(piece1.size()));
    m.add(plain, int64_t(piece1.size()), -1);
    m.add(gz, 0, 0);
    // Header lines in both files produce no records; b2 comes twice, from piece2 and from the BGZF
    // file, and sorts before a1 because its ALT A precedes T.
    EXPECT_EQ(m.text(), b1 + c1 + b2 + b2 + a1 + a2 + a2 + b3);
}

TEST_F(VcfPieceReaderTest, RangeStopsAtItsEndAndSpanIsTheReferenceLength) {
    const std::string l1 = "chr1\t5\trs1\tACGT\tA\t.\n";
    const std::string l2 = "chr1\t9\trs22222\tC\tCA\t.\n";
    const std::string l3 = "chr1\t12\t.\tGG\tG\t.\n";
    test::write_file(dir.file("p"), l1 + l2 + l3);
    VcfHandle file("algo", &contigs.contigs, dir.file("p"));
    struct Case {
        int64_t begin, end;
        // spans lists the span of each record read, in order: l1's REF ACGT gives 4, l2's C gives
        // 1 and l3's GG gives 2.
        std::vector<int> spans;
    } cases[] = {
        {0, -1, {4, 1, 2}},
        {0, 0, {4, 1, 2}},
        {0, int64_t(l1.size()), {4}},
        {0, int64_t(l1.size()) + 1, {4, 1}},  // the line starting before the end is read whole
        {int64_t(l1.size()), int64_t((l1 + l2).size()), {1}},
        {int64_t((l1 + l2).size()), -1, {2}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<VcfHandle> piece(file.dup());
        // Each case uses a fresh dup, so one case's range and reading position never affect the
        // next.
        piece->setRange(c.begin, c.end);
        VcfHandle::FetchState state(piece.get());
        std::vector<int> spans;
        // fill reads the first record and next reads each further one; both return false once the
        // range is used up.
        for (bool more = state.fill(); more; more = state.next()) spans.push_back(state.current->span);
        EXPECT_EQ(spans, c.spans) << c.begin << "-" << c.end;
    }
}

TEST_F(VcfPieceReaderTest, SkipsAndCountsLinesOfUnknownContigs) {
    test::write_file(dir.file("p"), "chrUn\t1\t.\tA\tC\t.\nchr2\t3\t.\tA\tC\t.\nchrM\t1\t.\tA\tC\t.\n");
    test::write_file(dir.file("q"), "chrUn\t1\t.\tA\tC\t.\nchrM\t1\t.\tA\tC\t.\n");
    VcfHandle p("algo", &contigs.contigs, dir.file("p"));
    VcfHandle::FetchState sp(&p);
    ASSERT_TRUE(sp.fill());
    EXPECT_STREQ(sp.current->text, "chr2\t3\t.\tA\tC\t.\n");
    // contig is the index in the reference list, so chr2 is 1.
    EXPECT_EQ(sp.current->contig, 1);
    EXPECT_FALSE(sp.next());
    // chrUn before the kept line and chrM after it are both counted, and neither is returned.
    EXPECT_EQ(p.skippedLines, 2);

    VcfHandle q("algo", &contigs.contigs, dir.file("q"));
    VcfHandle::FetchState sq(&q);
    // A piece with only unknown contigs gives no record from fill but still counts its lines.
    EXPECT_FALSE(sq.fill());
    EXPECT_EQ(q.skippedLines, 2);
}

TEST_F(VcfPieceReaderTest, CorruptLinesAreErrorsNamingTheFile) {
    // Each bad body follows a valid first line: fields split by spaces, then three fields, then
    // four.
    for (const char* body : {"chr1 5 . A C\n", "chr1\t5\t.\n", "chr1\t5\t.\tA\n"}) {
        test::write_file(dir.file("bad"), std::string("chr1\t1\t.\tA\tC\t.\n") + body);
        VcfHandle h("algo", &contigs.contigs, dir.file("bad"));
        VcfHandle::FetchState s(&h);
        try {
            // fill throws although the first line is valid, so it already parses beyond the first
            // record.
            s.fill();
            ADD_FAILURE() << body;
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find("algo: " + dir.file("bad") + " is corrupted"), std::string::npos)
                << e.what();
        }
    }
    // Opening a missing file throws from the constructor itself.
    EXPECT_THROW(VcfHandle("algo", &contigs.contigs, dir.file("missing")), RuntimeError);
}

TEST_F(VcfPieceReaderTest, LastLineWithoutNewlineKeepsItsRecordApart) {
    // Two pieces whose last lines lack a newline must not run into each other.
    test::write_file(dir.file("a"), "chr1\t1\t.\tA\tC\t.\nchr1\t9\t.\tA\tC\t.");
    test::write_file(dir.file("b"), "chr1\t5\t.\tA\tC\t.");
    VcfHandle a("algo", &contigs.contigs, dir.file("a"));
    VcfHandle b("algo", &contigs.contigs, dir.file("b"));
    Merge m;
    m.add(a, 0, -1);
    m.add(b, 0, -1);
    // Each record comes back ending in a newline, so b's line sits intact between a's two lines.
    EXPECT_EQ(m.text(), "chr1\t1\t.\tA\tC\t.\nchr1\t5\t.\tA\tC\t.\nchr1\t9\t.\tA\tC\t.\n");
}

TEST_F(VcfPieceReaderTest, ManyRandomPiecesMergeToTheSortedUnion) {
    std::mt19937 rng(7);
    std::vector<std::string> all;
    std::vector<std::unique_ptr<VcfHandle>> files;
    Merge m;
    for (int f = 0; f < 4; ++f) {
        std::vector<std::string> lines = test::lines_of(test::vcf_body(contigs, 300, 50, rng));
        test::sort_lines(lines, contigs);
        // Cut each file into ranges at random line boundaries.
        std::string text;
        std::vector<int64_t> cuts{0};
        for (const std::string& l : lines) {
            text += l;
            // A cut after a line, with a chance of 1 in 97, keeps every range on line boundaries;
            // a file may get no cut and stay one range.
            if (rng() % 97 == 0) cuts.push_back(int64_t(text.size()));
        }
        all.insert(all.end(), lines.begin(), lines.end());
        const std::string path = dir.file("f" + std::to_string(f));
        test::write_file(path, text);
        files.emplace_back(new VcfHandle("algo", &contigs.contigs, path));
        // The last range of each file runs to its end with -1.
        for (size_t i = 0; i < cuts.size(); ++i) m.add(*files.back(), cuts[i], i + 1 < cuts.size() ? cuts[i + 1] : -1);
    }
    test::sort_lines(all, contigs);
    // lines_of splits at newlines, so the merged text and the sorted union are compared line by
    // line.
    EXPECT_EQ(test::lines_of(m.text()), all);
}

TEST_F(VcfPieceReaderTest, BatchesHoldAtMostTheLineStoreLimit) {
    // With VCF_MAX_LEN at 2 KiB a line that does not fit waits for the next
    // batch and is not lost; an invalid setting keeps the default of 1 MiB.
    std::string text;
    // The 13 fixed bytes per line, the position's digits and a REF of pos % 37 + 1 bases give 2600
    // + 492 + 3650 = 6742 bytes, more than three batches of 2048.
    for (int pos = 1; pos <= 200; ++pos)
        text += "chr1\t" + std::to_string(pos) + "\t.\t" + std::string(size_t(pos % 37 + 1), 'A') + "\tC\t.\n";
    test::write_file(dir.file("p"), text);
    for (const std::string setting : {"VCF_MAX_LEN=2k", "VCF_MAX_LEN=10x", "VCF_MAX_LEN=-5"}) {
        test::CommandResult r =
            test::run_command({TALVOREN_VCF_PROBE_PATH, "batches", dir.file("p"), "chr1"}, {setting});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string records;
        std::vector<int> batches;
        for (const std::string& l : test::lines_of(r.out)) {
            // Lines starting with "batch " carry a batch size; all other output lines are records.
            if (l.compare(0, 6, "batch ") == 0)
                batches.push_back(std::stoi(l.substr(6)));
            else
                records += l;
        }
        // Records must come out whole and in file order for every setting, so a line held back for
        // the next batch is not dropped.
        EXPECT_EQ(records, text) << setting;
        if (setting == "VCF_MAX_LEN=2k") {
            EXPECT_GT(batches.size(), 3u);
            for (int b : batches) EXPECT_LE(b, 2048);
        } else {
            // 10x and -5 are not accepted, and the 6742 bytes fit into one batch under the
            // default.
            EXPECT_EQ(batches.size(), 1u) << setting;
        }
    }
}

}  // namespace
}  // namespace talvoren
