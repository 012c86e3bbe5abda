/*
 * Builds BAM inputs for the tests. samtools runs /usr/bin/samtools and returns its output or
 * throws on failure. sam_to_bam saves SAM text beside the target file and converts it with
 * samtools. generated_sam draws each read's choices from one seeded generator, sorts the reads by
 * contig and position, and appends seven reads without coordinate.
 */
#include "readdata/bam_fixture.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "support/test_util.h"

namespace talvoren::test {

std::string samtools(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/samtools"};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = run_command(argv);
    // args must not be empty, since its first element names the subcommand in the error message.
    if (r.status != 0) throw std::runtime_error("samtools " + args[0] + " failed: " + r.err);
    return r.out;
}

void sam_to_bam(const std::string& sam, const std::string& bam) {
    write_file(bam + ".sam", sam);
    // --no-PG stops samtools from adding a @PG header line, so the BAM depends only on the SAM
    // text.
    samtools({"view", "--no-PG", "-b", "-o", bam, bam + ".sam"});
}

std::string generated_sam(int n, uint32_t seed) {
    uint32_t state = seed;
    // One linear congruential step, taken modulo 2^32 through uint32_t wraparound. The low 8 bits
    // repeat with short periods, so they are dropped, and the result lies in [0, bound).
    auto rnd = [&](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    struct Line {
        int tid;
        int64_t pos;
        std::string text;
    };
    std::vector<Line> lines;
    const char* names[] = {"chr1", "chr2"};
    const int64_t lens[] = {200000, 60000};
    const char* shapes[] = {"50M", "10S40M", "20M5D30M", "25M1000N25M", "30M2I18M", "5H45M5S", "50M"};
    for (int i = 0; i < n; ++i) {
        const int tid = rnd(4) == 0 ? 1 : 0;
        const bool spanning = rnd(30) == 0;
        const char* cigar = spanning ? "45000M" : shapes[rnd(7)];
        const int readLen = spanning ? 45000 : 50;
        const int64_t span = spanning ? 45000 : 1100;
        // span keeps each read inside its contig. 1100 covers the longest short shape,
        // 25M1000N25M, which spans 1050 bases. On chr2 a short read starts at 1 + rnd(58900), so
        // at most at 58900.
        const int64_t pos = 1 + rnd(static_cast<uint32_t>(lens[tid] - span));
        // Only short reads may be unmapped. They keep their contig and position, giving placed
        // unmapped reads with flag 4, MAPQ 0 and CIGAR *.
        const bool unmapped = !spanning && rnd(25) == 0;
        // Long reads carry no bases, which keeps the fixture small.
        std::string seq = spanning ? "*" : std::string(readLen, 'A');
        if (!spanning)
            for (char& c : seq) c = "ACGT"[rnd(4)];
        // Long reads and one short read in five get no qualities. The rest use '!' + 30, which is
        // quality 30 in SAM's encoding.
        const std::string qual = spanning || rnd(5) == 0 ? "*" : std::string(readLen, char('!' + 30));
        std::string line = "r" + std::to_string(i) + "\t" + std::to_string(unmapped ? 4 : (rnd(2) ? 16 : 0)) +
                           "\t" + names[tid] + "\t" + std::to_string(pos) + "\t" +
                           std::to_string(unmapped ? 0 : rnd(61)) + "\t" + (unmapped ? "*" : cigar) +
                           "\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:g1\tNM:i:" + std::to_string(rnd(5));
        lines.push_back({tid, pos, line});
    }
    // A stable sort keeps generation order among equal coordinates, so a seed always gives the
    // same text, matching the SO:coordinate header.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return std::tie(a.tid, a.pos) < std::tie(b.tid, b.pos);
    });
    // chr3 is declared but never receives reads.
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:200000\n@SQ\tSN:chr2\tLN:60000\n"
                      "@SQ\tSN:chr3\tLN:1000\n@RG\tID:g1\tSM:s1\n";
    for (const Line& l : lines) sam += l.text + "\n";
    // Reads without coordinate come last, as coordinate order requires. With n = 200 the text
    // holds 207 reads.
    for (int i = 0; i < 7; ++i)
        sam += "u" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\tACGTACGT\t*\tRG:Z:g1\n";
    return sam;
}

}  // namespace talvoren::test
