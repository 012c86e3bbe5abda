/*
 * Tests VcfLineRecordHelper, which takes lines tagged with a contig index and position and holds
 * them in memory until a byte limit is reached. It then writes them as a sorted piece into a file
 * in the temporary directory and records the piece's byte range under that file's path in pieces.
 * close flushes whatever is still held, so the last piece may be short, and nothing is written if
 * no line was ever added. The last test drives the same buffering through the probe program so
 * that its environment can be varied.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/vcf_line_record_helper.h"
#include "readdata/vcf_test_util.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Passes the line's own length, newline included, without counting the terminating NUL.
void add(VcfLineRecordHelper& h, int contig, int pos, const std::string& line) {
    h.add(contig, pos, line.c_str(), int(line.size()));
}

TEST(VcfLineBuffer, CloseWithoutLinesCreatesNoFile) {
    test::TempDir dir;
    VcfLineRecordHelper h("algo", "/out/score.txt", dir.path(), 100);
    h.close();
    EXPECT_TRUE(h.pieces.empty());
    // ls -A also lists hidden entries, so an empty result shows that no file of any kind was left
    // behind.
    EXPECT_EQ(test::shell("ls -A " + dir.path()), "");
}

TEST(VcfLineBuffer, WritesSortedPiecesWhenTheLimitIsReached) {
    // Lines of 60 bytes (61 with the NUL) against a limit of 100: every second
    // line completes a piece of two; pieces follow one another in one file.
    test::TempDir dir;
    VcfLineRecordHelper h("algo", "/out/score.txt", dir.path(), 100);
    auto line = [](const char* contig, int pos, char fill) {
        std::string s = std::string(contig) + "\t" + std::to_string(pos) + "\t";
        s += std::string(59 - s.size(), fill);
        return s + "\n";
    };
    // Order comes from the contig index and position given to add, not from the text: a is added
    // with contig 1, so b (contig 0, pos 900) still sorts before it.
    const std::string a = line("c2", 50, 'x'), b = line("c1", 900, 'y');
    const std::string c = line("c1", 7, 'b'), d = line("c1", 7, 'a');  // a tie ordered by the bytes
    const std::string e = line("c1", 1, 'z');
    add(h, 1, 50, a);
    EXPECT_TRUE(h.pieces.empty());
    add(h, 0, 900, b);
    add(h, 0, 7, c);
    add(h, 0, 7, d);
    add(h, 0, 1, e);
    // Five lines have made two full pieces and left e held; both pieces went to the same file, so
    // pieces has a single key.
    ASSERT_EQ(h.pieces.size(), 1u);
    h.close();
    ASSERT_EQ(h.pieces.size(), 1u);
    const std::string& path = h.pieces.begin()->first;
    EXPECT_EQ(path.rfind(dir.path() + "/score.txt_", 0), 0u) << path;
    const int64_t p = int64_t(a.size()) * 2;
    // With p = 120, the two full pieces cover [0,120) and [120,240), and the piece written by
    // close holds e alone in [240,300).
    EXPECT_EQ(h.pieces.begin()->second, (std::vector<std::pair<int64_t, int64_t>>{{0, p}, {p, 2 * p}, {2 * p, 2 * p + 60}}));
    // Sorting happens within a piece only: e at c1:1 comes last because it went into the third
    // piece.
    EXPECT_EQ(test::read_file(path), b + a + d + c + e);
}

TEST(VcfLineBuffer, ALineLongerThanAChunkGetsAChunkOfItsOwnLength) {
    test::TempDir dir;
    VcfLineRecordHelper h("algo", "/out/score.txt", dir.path(), int64_t(1) << 40);
    add(h, 0, 1, "c1\t1\tshort\n");
    std::string big = "c1\t2\t" + std::string(2000000 - 6, 'A') + "\n";
    add(h, 0, 2, big);
    // The chunk size grows to the line's 2000000 bytes plus its NUL, and a second chunk holds the
    // line after the short line's chunk.
    EXPECT_EQ(h.chunkSize, 2000001);
    EXPECT_EQ(h.chunks.size(), 2u);
    h.close();
    EXPECT_EQ(test::read_file(h.pieces.begin()->first), "c1\t1\tshort\n" + big);
}

TEST(VcfLineBuffer, NeedsATemporaryDirectory) {
    // Without one the pieces would be written over the owner's own output.
    VcfLineRecordHelper h("algo", "/out/score.txt", "", 1);
    EXPECT_THROW(add(h, 0, 1, "c1\t1\tx\n"), RuntimeError);
}

TEST(VcfLineBuffer, OneFilePerPieceWhenAsked) {
    // Lines of 8 bytes (9 with the NUL) against a limit of 18: pieces of two.
    // Unset: one file with consecutive ranges; 0 or a word: one file each.
    for (const char* setting : {"", "vcf_merge_one_file_per_worker=0", "vcf_merge_one_file_per_worker=no"}) {
        test::TempDir dir;
        std::vector<std::string> env;
        if (*setting) env.push_back(setting);
        // The probe gets the temporary directory, the limit of 18 and then six contig and position
        // pairs, one per line.
        test::CommandResult r = test::run_command(
            {TALVOREN_VCF_PROBE_PATH, "buffer", dir.path(), "18", "1", "30", "1", "20", "1", "10", "2", "40", "1", "50",
             "1", "60"},
            env);
        ASSERT_EQ(r.status, 0) << r.err;
        // Each output line names a piece as its file path, a space, and its begin and end offsets,
        // with the newline kept.
        std::vector<std::string> pieces = test::lines_of(r.out);
        ASSERT_EQ(pieces.size(), 3u) << r.out;
        std::set<std::string> files;
        std::vector<std::string> ranges;
        for (const std::string& p : pieces) {
            files.insert(p.substr(0, p.find(' ')));
            ranges.push_back(p.substr(p.find(' ') + 1));
        }
        if (*setting) {
            EXPECT_EQ(files.size(), 3u);
            EXPECT_EQ(ranges, (std::vector<std::string>(3, "0 16\n")));
        } else {
            EXPECT_EQ(files.size(), 1u);
            // Pairs (30,20), (10, c2:40) and (50,60) form the three pieces, each sorted on its own
            // and laid out at 16-byte steps in one file.
            EXPECT_EQ(ranges, (std::vector<std::string>{"0 16\n", "16 32\n", "32 48\n"}));
            EXPECT_EQ(test::read_file(*files.begin()),
                      "c1\t20\tx\nc1\t30\tx\nc1\t10\tx\nc2\t40\tx\nc1\t50\tx\nc1\t60\tx\n");
        }
    }
}

}  // namespace
}  // namespace talvoren
