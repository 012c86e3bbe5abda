// The FASTA reference: fetch against samtools faidx, the .fai rules, opening.
#include "readdata/fasta_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// One contig for fastaText: its name, its bases as stored, and how many bases go on each line.
struct Seq {
    std::string name, bases;
    int width;
};

// A FASTA with lines of `width` bases, each ended by `eol`.
std::string fastaText(const std::vector<Seq>& seqs, const std::string& eol) {
    // Each header carries a description after the name, so the fetches below rely on the contig
    // name ending at the first blank. The last line of a contig is written as is, even when it is
    // shorter than width.
    std::string text;
    for (const Seq& s : seqs) {
        text += ">" + s.name + " some description" + eol;
        for (size_t i = 0; i < s.bases.size(); i += s.width) text += s.bases.substr(i, s.width) + eol;
    }
    return text;
}

std::string upper(std::string s) {
    // The cast to unsigned char keeps toupper defined for bytes above 127. Upper-casing matches
    // fetch, which changes the case of letters and leaves other symbols alone.
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string fetchString(FAHandle& fa, const char* contig, uint32_t start, uint32_t end) {
    // The buffer holds end minus start bytes, or none when end is not above start. It is then cut
    // to the count that fetch returns, and a negative count leaves an empty string after a failure
    // is recorded.
    std::string out(end > start ? end - start : 0, '\0');
    int n = fa.fetch(contig, start, end, out.data());
    EXPECT_GE(n, 0) << contig << ":" << start << "-" << end;
    out.resize(n < 0 ? 0 : n);
    return out;
}

void writeFile(const std::string& path, const std::string& text) { test::write_file(path, text); }

TEST(FAHandle, FetchMatchesSamtoolsOnRandomRegions) {
    std::mt19937 rng(20240611);
    // The alphabet mixes both cases with N, ambiguity codes, * and -, so fetch must change only
    // the case of letters.
    const std::string alphabet = "ACGTACGTACGTacgtacgtNnRy*-";
    std::vector<Seq> seqs;
    for (int i = 0; i < 8; ++i) {
        Seq s;
        s.name = "ctg" + std::to_string(i);
        // Contig 0 has one base per line, and the others get 1 to 80 bases per line.
        s.width = i == 0 ? 1 : 1 + static_cast<int>(rng() % 80);
        size_t len = i == 1 ? 3 * s.width : 1 + rng() % 3000;  // one contig ends at a full line
        // Soft-masked runs: stretches of lower case.
        bool masked = false;
        for (size_t k = 0; k < len; ++k) {
            if (rng() % 50 == 0) masked = !masked;
            char c = alphabet[rng() % alphabet.size()];
            s.bases += masked ? static_cast<char>(tolower(c)) : c;
        }
        seqs.push_back(s);
    }

    test::TempDir dir;
    // The same contigs are written once with LF and once with CRLF line ends, and samtools faidx
    // builds the .fai that FAHandle then reads.
    for (const std::string eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol == "\n" ? "LF" : "CRLF");
        std::string path = dir.file(eol == "\n" ? "lf.fa" : "crlf.fa");
        writeFile(path, fastaText(seqs, eol));
        auto r = test::run_command({"/usr/bin/samtools", "faidx", path});
        ASSERT_EQ(r.status, 0) << r.err;

        // Random regions, some running past the contig's end.
        struct Region {
            int seq;
            uint32_t start, end;
        };
        std::vector<Region> regions;
        std::string regionList;
        for (int k = 0; k < 400; ++k) {
            int s = static_cast<int>(rng() % seqs.size());
            uint32_t len = seqs[s].bases.size();
            uint32_t start = rng() % len;
            // Every third region can end up to len+20 bases past its start, which often passes the
            // contig's end and tests clipping.
            uint32_t end = start + 1 + rng() % (k % 3 == 0 ? len + 20 : 200);
            regions.push_back({s, start, end});
            // samtools takes 1-based inclusive regions, so the 0-based half-open [start, end) is
            // written as start+1 to end.
            regionList += seqs[s].name + ":" + std::to_string(start + 1) + "-" + std::to_string(end) + "\n";
        }
        writeFile(dir.file("regions.txt"), regionList);
        r = test::run_command({"/usr/bin/samtools", "faidx", "-r", dir.file("regions.txt"), path});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // samtools wraps each region over several lines under a header. The lines are joined
            // and upper-cased into one string per region.
            if (line[0] == '>') expected.emplace_back();
            else expected.back() += upper(line);
        }
        ASSERT_EQ(expected.size(), regions.size());

        FAHandle fa(path.c_str());
        // Alternating between the original handle and its copy checks that a copied handle gives
        // the same results.
        FAHandle copy(fa);
        for (size_t k = 0; k < regions.size(); ++k) {
            const Region& g = regions[k];
            FAHandle& h = k % 2 ? copy : fa;
            ASSERT_EQ(fetchString(h, seqs[g.seq].name.c_str(), g.start, g.end), expected[k])
                << seqs[g.seq].name << ":" << g.start << "-" << g.end;
        }

        // Adjacent fetches on one handle continue where the last one ended.
        const Seq& s = seqs[5];
        std::string joined;
        // Windows of 97 bases tile the contig, so their concatenation must equal the whole contig,
        // upper-cased.
        for (uint32_t at = 0; at < s.bases.size(); at += 97)
            joined += fetchString(fa, s.name.c_str(), at, at + 97);
        EXPECT_EQ(joined, upper(s.bases));
    }
}

TEST(FAHandle, FetchEdges) {
    test::TempDir dir;
    std::string path = dir.file("ref.fa");
    writeFile(path, ">chr1\nacgtn\nACG*-\nTT\n");
    // The index gives 12 bases, starting at byte 6 just after the 6-byte header, with 5 bases per
    // line and 6 bytes per line counting the newline.
    writeFile(path + ".fai", "chr1\t12\t6\t5\t6\n");
    FAHandle fa(path.c_str());
    char out[32];
    EXPECT_EQ(fetchString(fa, "chr1", 0, 12), "ACGTNACG*-TT");  // letters only change case
    // The end is clipped to the contig's length, so a request for 8 to 100 yields bases 8 to 11.
    EXPECT_EQ(fetchString(fa, "chr1", 8, 100), "*-TT");
    // A start equal to the length, an empty range and a reversed range each give 0 bases. An
    // unknown contig gives -1.
    EXPECT_EQ(fa.fetch("chr1", 12, 20, out), 0);
    EXPECT_EQ(fa.fetch("chr1", 3, 3, out), 0);
    EXPECT_EQ(fa.fetch("chr1", 5, 2, out), 0);
    EXPECT_EQ(fa.fetch("chrX", 0, 2, out), -1);

    // The index claims more bases than the file holds.
    std::string cut = dir.file("cut.fa");
    writeFile(cut, ">chr1\nACGTA\nAC");
    writeFile(cut + ".fai", "chr1\t12\t6\t5\t6\n");
    FAHandle short_(cut.c_str());
    test::CaptureFd err(2);
    // Only 7 of the 12 claimed bases exist. fetch returns -1 and prints the truncation message,
    // yet the 7 bases it did read are already in out.
    EXPECT_EQ(short_.fetch("chr1", 0, 12, out), -1);
    EXPECT_NE(err.finish().find("Truncated contig chr1 in FASTA file " + cut + "\n"), std::string::npos);
    EXPECT_EQ(std::string(out, 7), "ACGTAAC");
}

// Offsets past 4 GiB, in a sparse file: a contig of 2.2 Gb with one base per
// two-byte line puts its late bases beyond 2^32 in the file.
TEST(FAHandle, FetchBeyondFourGigabytes) {
    test::TempDir dir;
    std::string path = dir.file("big.fa");
    const uint64_t offset = 5;
    // Base number at lies at byte 5 + 2 × 2,150,000,000 = 4,300,000,005, which is past 2^32 =
    // 4,294,967,296.
    const uint32_t length = 2200000000u, at = 2150000000u;
    const std::string lines = "A\nc\nG\nt\n";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, ">big\nA\n", 7, 0), 7);  // the first base at byte 5
    // Only the header and the four lines at that base hold written data. ftruncate extends the
    // file to its full length without writing the rest.
    ASSERT_EQ(pwrite(fd, lines.data(), lines.size(), off_t(offset + uint64_t(at) * 2)), off_t(lines.size()));
    ASSERT_EQ(ftruncate(fd, off_t(offset + uint64_t(length) * 2)), 0);
    close(fd);
    // The index gives one base per line, two bytes per line, and the first base at offset 5.
    writeFile(path + ".fai", "big\t" + std::to_string(length) + "\t5\t1\t2\n");
    FAHandle fa(path.c_str());
    EXPECT_EQ(fetchString(fa, "big", at, at + 4), "ACGT");
    EXPECT_EQ(fetchString(fa, "big", 0, 1), "A");
}

TEST(FAHandle, OpensAndGuessesBuild) {
    test::TempDir dir;
    // Each case writes text under the file name and gives it a one-contig index. It then expects
    // either the build guessed from the header or the file name, or a failed open with message
    // followed by the path on stderr.
    const struct {
        const char* what;
        const char* file;
        std::string text;
        const char* build;  // null: opening fails
        const char* message;
    } cases[] = {
        {"blank lines and comments first", "ref.fa",
         "\n\r\n;comment\n;" + std::string(3000, 'c') + "\n>chr1 GRCh38\nACGT\n", "hg38", nullptr},
        {"header decides", "ref_b37.fa", ">chr1 hs37d5\nACGT\n", "b37", nullptr},
        {"file name decides", "ref_b37.fa", ">chr1\nACGT\n", "b37", nullptr},
        {"neither", "ref.fa", ">chr1\nACGT\n", "unknown", nullptr},
        {"first group wins", "ref.fa", ">x hg19 and GRCh37\nACGT\n", "b37", nullptr},
        {"empty file", "hg18.fa", "", "hg18", nullptr},
        {"hash line", "ref.fa", "\n#x\n>chr1\nACGT\n", nullptr,
         "FASTA: Invalid header at line 2 in "},
        {"bare carriage return", "ref.fa", "\rx\n>chr1\n", nullptr, "FASTA: Invalid header at line 1 in "},
        {"comment of eleven pieces", "ref.fa", ";" + std::string(11 * 1023, 'c') + "\n>chr1\nACGT\n",
         nullptr, "FASTA: Comment too long at line 1 in "},
        {"unterminated comment", "ref.fa", ";abc", nullptr, "FASTA: Comment too long at line 1 in "},
    };
    // By these cases, leading blank lines, CRLF blank lines and ';' comment lines, even one of
    // 3000 characters, are skipped. A '#' line, a lone carriage return, a comment of 11 × 1023
    // characters and a comment with no newline all fail. Header words decide before the file name,
    // and an empty file falls back to the file name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file(c.file);
        writeFile(path, c.text);
        writeFile(path + ".fai", "chr1\t4\t1\t4\t5\n");
        test::CaptureFd err(2);
        if (c.build) {
            FAHandle fa(path.c_str());
            EXPECT_EQ(fa.build, c.build);
            err.finish();
        } else {
            try {
                FAHandle fa(path.c_str());
                ADD_FAILURE() << "opened";
            } catch (const InvalidArgument& e) {
                // The thrown text stays generic, and the detail with the line number appears only
                // on stderr.
                EXPECT_STREQ(e.what(), "Error: Invalid input file");
            }
            EXPECT_NE(err.finish().find(std::string(c.message) + path + "\n"), std::string::npos);
        }
        unlink((path + ".fai").c_str());
    }
    // GRCh38 in a header and GRCH38 here both give hg38, while Homo_sapiens_assembly38 gives
    // unknown. b36 is recognized after a slash.
    EXPECT_STREQ(guessGenomeBuild("Homo_sapiens_assembly38"), "unknown");
    EXPECT_STREQ(guessGenomeBuild("GRCH38.p13"), "hg38");
    EXPECT_STREQ(guessGenomeBuild("ncbi36/b36"), "b36");
}

// What opening `path` throws ("opened" when it opens), and what it prints.
std::string openError(const std::string& path, std::string* printed = nullptr) {
    // stderr is captured for the whole attempt, so printed holds only what opening wrote.
    test::CaptureFd err(2);
    std::string result = "opened";
    try {
        FAHandle fa(path.c_str());
    } catch (const InvalidArgument& e) {
        result = e.what();
    }
    std::string text = err.finish();
    if (printed) *printed = text;
    return result;
}

TEST(FAHandle, FindsItsIndex) {
    test::TempDir dir;
    const std::string fa = ">chr1\nACGT\n";
    writeFile(dir.file("ref.fa"), fa);
    // Only ref.fai exists here, and FAHandle uses it for ref.fa.
    writeFile(dir.file("ref.fai"), "chr1\t4\t6\t4\t5\n");
    {
        FAHandle h(dir.file("ref.fa").c_str());
        EXPECT_EQ(fetchString(h, "chr1", 0, 4), "ACGT");
    }
    // "ref.fa.fai" wins over "ref.fai".
    writeFile(dir.file("ref.fa.fai"), "chr1\t2\t6\t4\t5\n");
    {
        FAHandle h(dir.file("ref.fa").c_str());
        // This index claims 2 bases, so the fetch of 0 to 4 clips to AC, which shows that
        // ref.fa.fai was the one read.
        EXPECT_EQ(fetchString(h, "chr1", 0, 4), "AC");
    }
    // Opening the index file itself as a FASTA is refused.
    EXPECT_EQ(openError(dir.file("ref.fai")),
              "Error: FASTA input " + dir.file("ref.fai") + " is an index file\n");
    writeFile(dir.file("noindex"), fa);
    // A FASTA with no index beside it fails to open.
    EXPECT_EQ(openError(dir.file("noindex")), "Error: Failed to find FASTA index file for " + dir.file("noindex") + "\n");
    // A '.' in a directory name is not an extension.
    ASSERT_EQ(mkdir(dir.file("d.v1").c_str(), 0755), 0);
    writeFile(dir.file("d.fai"), "chr1\t4\t6\t4\t5\n");
    writeFile(dir.file("d.v1/ref"), fa);
    EXPECT_EQ(openError(dir.file("d.v1/ref")),
              "Error: Failed to find FASTA index file for " + dir.file("d.v1/ref") + "\n");
    // Only the prefix of the missing-file message is checked; the text after ': ' is not.
    EXPECT_EQ(openError(dir.file("missing.fa")).rfind("Error: Failed to open FASTA file " + dir.file("missing.fa") + ": ", 0), 0u);
}

TEST(FAHandle, IndexLines) {
    test::TempDir dir;
    // Each case writes one .fai for the same ref.fa. A non-null message is the text expected on
    // stderr after Error:, and the thrown text then names the index file.
    const struct {
        const char* what;
        const char* fai;
        const char* message;  // null: loads
    } cases[] = {
        {"sixth column", "chr1\t4\t6\t4\t5\textra\n", nullptr},
        {"blanks in the name", "chr1 x y\t4 6  4\t5\nchr2\t0\t0\t0\t0\n", nullptr},
        {"empty index", "", nullptr},
        {"no tab", "chr1 4 6 4 5\n", "FASTA: Malformed index entry at line 1\n"},
        {"three numbers", "chr1\t4\t6\t4\t5\nchr2\t4\t6\t4\n", "FASTA: Malformed index entry at line 2\n"},
        {"duplicate", "chr1\t4\t6\t4\t5\nchr1\t4\t6\t4\t5\n", "FASTA: Duplicate index entry at line 2\n"},
        {"zero line bases", "chr1\t4\t6\t0\t5\n", "FASTA: Invalid line length in index entry at line 1\n"},
        {"zero line width", "chr1\t4\t6\t4\t0\n", "FASTA: Invalid line length in index entry at line 1\n"},
    };
    writeFile(dir.file("ref.fa"), ">chr1\nACGT\n");
    // By these cases, a sixth column and blanks between the numbers are accepted, and an empty
    // index loads. A line without a tab is malformed, names must be unique, and both line lengths
    // must be non-zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir.file("ref.fa.fai"), c.fai);
        std::string printed;
        std::string result = openError(dir.file("ref.fa"), &printed);
        if (!c.message) {
            EXPECT_EQ(result, "opened");
            continue;
        }
        EXPECT_EQ(result, "Error: Invalid input file " + dir.file("ref.fa.fai"));
        EXPECT_NE(printed.find(std::string("Error: ") + c.message), std::string::npos) << printed;
    }

    // chr1's line has blanks in the name and between its numbers, yet it is used as chr1 with the
    // numbers 4, 6, 4 and 5. chr0 has 9 bases at offset 0, with 3 bases in 4 bytes per line.
    writeFile(dir.file("ref.fa.fai"), "chr1 x y\t4 6  4\t5\nchr2\t0\t0\t0\t0\nchr0\t9\t0\t3\t4\n");
    FAHandle fa(dir.file("ref.fa").c_str());
    // The range is clipped to chr1's 4 bases.
    EXPECT_EQ(fetchString(fa, "chr1", 0, 9), "ACGT");
    // A contig list that already names some contigs gains only the others.
    std::vector<Contig> contigs = {{"chr2", 0, 77}, {"other", 0, 1}};
    std::map<std::string, int> places = {{"chr2", 0}, {"other", 1}};
    // chr2 already sits at place 0 and keeps its length of 77. chr1 and chr0 are appended in the
    // index file's order, at places 2 and 3.
    fa.getContigs(contigs, places);
    ASSERT_EQ(contigs.size(), 4u);
    EXPECT_STREQ(contigs[2].name, "chr1");
    EXPECT_EQ(contigs[2].length, 4u);
    EXPECT_STREQ(contigs[3].name, "chr0");
    EXPECT_EQ(places["chr0"], 3);
    EXPECT_EQ(contigs[0].length, 77u);

    // Written in name order; loads back to the same entries.
    ASSERT_EQ(FAHandle::writeIndex(*fa.index, dir.file("out.fai").c_str()), 0);
    // Entries come out sorted as chr0, chr1, chr2, and chr1 is written under the name cut at its
    // first blank.
    EXPECT_EQ(test::read_file(dir.file("out.fai")), "chr0\t9\t0\t3\t4\nchr1\t4\t6\t4\t5\nchr2\t0\t0\t0\t0\n");
    FAHandle::Index back;
    ASSERT_EQ(FAHandle::loadIndex(back, dir.file("out.fai").c_str()), 0);
    // The loaded index lists the names in the order read and keys its entries by name.
    EXPECT_EQ(back.names, (std::vector<std::string>{"chr0", "chr1", "chr2"}));
    EXPECT_EQ(back.entries.at("chr0").position, 0);
    EXPECT_EQ(back.entries.at("chr0").lineWidth, 4u);

    test::CaptureFd err(2);
    // A path in a missing directory cannot be created, and a missing index cannot be opened. Both
    // calls return -1 and print to stderr.
    EXPECT_EQ(FAHandle::writeIndex(*fa.index, dir.file("no/such/dir.fai").c_str()), -1);
    EXPECT_EQ(FAHandle::loadIndex(back, dir.file("none.fai").c_str()), -1);
    std::string printed = err.finish();
    EXPECT_NE(printed.find("Failed to create FASTA index file"), std::string::npos);
    EXPECT_NE(printed.find("Failed to open FASTA index file"), std::string::npos);
}

}  // namespace
}  // namespace talvoren
