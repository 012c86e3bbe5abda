/*
 * Implements the VCF test helpers. Headers are built two ways: as a VCFHeader object and as raw
 * text whose contig lines come from a ContigList. Files are read as text, decompressed when they
 * start with the gzip magic bytes, then split into lines and tab fields to find a record's span or
 * its data lines. vcf_body generates a random body sorted by position within each contig, and
 * sort_lines gives the order a sorter should produce: contig place, POS, then bytes. Shell
 * commands run the peer tools, a WorkerPool owns a task pool until it is destroyed, and sameText
 * reports the first line where two texts differ.
 */
#include "readdata/vcf_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "base/coop/pool_workers.h"
#include "readdata/bgzfhandle.h"
#include "readdata/iohandle.h"
#include "support/test_util.h"

namespace talvoren::test {

// The descriptions are passed with their quotes included.
VCFHeader makeHeader(const std::vector<Contig>& contigs, const std::vector<std::string>& samples) {
    VCFHeader h;
    h.setContigs(contigs, nullptr);
    h.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
    h.addInfo("DP", "1", "Integer", "\"Depth\"");
    h.addFormat("GT", "1", "String", "\"Genotype\"");
    h.addFormat("DP", "1", "Integer", "\"Depth\"");
    h.addFormat("GQ", "1", "Integer", "\"Genotype quality\"");
    h.addFormat("MIN_DP", "1", "Integer", "\"Minimum depth\"");
    h.addFormat("PL", "G", "Integer", "\"Likelihoods\"");
    h.addItem("ALT", "NON_REF", "Description", "\"Any other allele\"", nullptr);
    for (const std::string& s : samples) h.addSample(s.c_str());
    return h;
}

std::string vcfText(const std::string& path) {
    std::string raw = read_file(path);
    // Only text that starts with the gzip magic bytes 0x1f 0x8b is decompressed; shorter files and
    // all other files are returned as read.
    if (raw.size() < 2 || (unsigned char)raw[0] != 0x1f || (unsigned char)raw[1] != 0x8b) return raw;
    BGZFHandle in(IOHandle::create(path.c_str(), "r"), -1);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = in.read(buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
}

std::vector<std::string> dataLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    // getline strips the newline; empty lines and lines starting with '#' are dropped.
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') out.push_back(line);
    }
    return out;
}

// Splits on tabs and turns POS into a 0-based start, with the end set to start plus REF length.
// For example, "chr1\t100\t.\tACG" gives 99 to 102. at() throws on lines with fewer than four
// fields, and stoul throws when POS is not a number.
Span spanOf(const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) f.push_back(field);
    Span s{f.at(0), uint32_t(std::stoul(f.at(1)) - 1), 0};
    s.end = s.start + uint32_t(f.at(3).size());
    if (f.size() > 7) {
        const std::string& info = f[7];
        // END= counts only at the start of INFO or right after ';', so "XEND=7" is skipped. Its
        // value is used as the exclusive end unchanged, so END=500 gives end 500.
        for (size_t p = info.find("END="); p != std::string::npos; p = info.find("END=", p + 1)) {
            if (p == 0 || info[p - 1] == ';') {
                s.end = uint32_t(std::stoul(info.substr(p + 4)));
                break;
            }
        }
    }
    return s;
}

// All names are stored before any c_str pointer is taken, and names is never changed afterwards,
// so the pointers in contigs stay valid. A copy would point into the other object's names, which
// is why copying is deleted.
ContigList::ContigList(const std::vector<std::pair<std::string, uint32_t>>& list) {
    names.reserve(list.size());
    for (const auto& c : list) names.push_back(c.first);
    for (size_t i = 0; i < list.size(); ++i) contigs.push_back(Contig{names[i].c_str(), 0, list[i].second});
}

// The header text holds one ##contig line per contig, the END and RS INFO lines, the GT FORMAT
// line, and a column line with the single sample S1.
std::string vcf_header(const ContigList& contigs) {
    std::string h = "##fileformat=VCFv4.2\n";
    for (const Contig& c : contigs.contigs)
        h += "##contig=<ID=" + std::string(c.name) + ",length=" + std::to_string(c.length) + ">\n";
    h += "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End position\">\n"
         "##INFO=<ID=RS,Number=1,Type=Integer,Description=\"dbSNP ID\">\n"
         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
    return h;
}

std::string vcf_body(const ContigList& contigs, int count, uint32_t maxSpan, std::mt19937& rng) {
    static const char kBases[] = "ACGT";
    std::string out;
    for (const Contig& c : contigs.contigs) {
        std::vector<uint32_t> positions;
        // Positions are drawn from 1 to length − maxSpan − 10, so an END of at most pos + maxSpan
        // stays at least 10 bases inside the contig. For chrX (90000) with maxSpan 500, that is 1
        // to 89490. The contig must be longer than maxSpan + 10.
        std::uniform_int_distribution<uint32_t> at(1, c.length - maxSpan - 10);
        for (int i = 0; i < count; ++i) positions.push_back(at(rng));
        // Some positions repeat, as dbSNP lists several alleles at one site.
        for (int i = 0; i < count / 20; ++i) positions.push_back(positions[rng() % positions.size()]);
        std::sort(positions.begin(), positions.end());
        int id = 0;
        for (uint32_t pos : positions) {
            std::string ref(1, kBases[rng() % 4]), alt(1, kBases[rng() % 4]), info;
            // Case 0 adds 1 to 8 bases to REF, case 1 adds them to ALT, and case 2 writes "<DEL>"
            // with an END of pos + 1 to pos + maxSpan. Cases 3 to 5 keep the single bases.
            switch (rng() % 6) {
                case 0:  // deletion
                    for (uint32_t k = 1 + rng() % 8; k > 0; --k) ref += kBases[rng() % 4];
                    break;
                case 1:  // insertion
                    for (uint32_t k = 1 + rng() % 8; k > 0; --k) alt += kBases[rng() % 4];
                    break;
                case 2:  // symbolic, with END
                    alt = "<DEL>";
                    info = "END=" + std::to_string(pos + 1 + rng() % maxSpan) + ";";
                    break;
                default:
                    break;
            }
            // id restarts at zero for each contig, so rs numbers repeat across contigs; the RS
            // value in INFO equals it.
            ++id;
            std::ostringstream line;
            line << c.name << '\t' << pos << "\trs" << id << '\t' << ref << '\t' << alt << "\t.\t.\t" << info
                 << "RS=" << id << "\tGT\t0/1\n";
            out += line.str();
        }
    }
    return out;
}

std::string shell(const std::string& command) {
    // A non-zero exit status fails the test, printing the command and its stderr, but stdout is
    // still returned.
    CommandResult r = run_command({"/bin/sh", "-c", command});
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return r.out;
}

// Each piece keeps its newline, and a final line without one is kept as it is. "a\nb" gives "a\n"
// and "b", and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < text.size()) {
        size_t nl = text.find('\n', p);
        size_t e = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(p, e - p));
        p = e;
    }
    return out;
}

std::string data_lines_text(const std::string& path) {
    std::string out;
    for (const std::string& l : lines_of(vcfText(path)))
        if (l[0] != '#') out += l;
    return out;
}

void sort_lines(std::vector<std::string>& lines, const ContigList& contigs) {
    // The key is the contig's index in names, where an unknown name gets names.size() and so sorts
    // after every known contig, paired with POS read by atoi. Equal keys fall back to comparing
    // the whole line bytes. The key is recomputed on each comparison.
    auto key = [&](const std::string& s) {
        const std::string name = s.substr(0, s.find('\t'));
        const size_t idx = size_t(std::find(contigs.names.begin(), contigs.names.end(), name) - contigs.names.begin());
        return std::make_pair(idx, atoi(s.c_str() + s.find('\t') + 1));
    };
    std::sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
        auto ka = key(a), kb = key(b);
        return ka != kb ? ka < kb : a < b;
    });
}

WorkerPool::WorkerPool(int n) { start_pool_workers(pool, n, running, 10); }

WorkerPool::~WorkerPool() {
    // The running flag, which was handed to start_pool_workers, is set to zero before the pool is
    // joined.
    running = 0;
    pool.join();
}

::testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
    // Equal texts return at once. Otherwise lines are compared one by one, numbered from 1, with
    // "<end>" shown for the text that ran out first.
    if (actual == expected) return ::testing::AssertionSuccess();
    std::istringstream a(actual), e(expected);
    std::string la, le;
    for (int n = 1;; ++n) {
        bool ga = bool(std::getline(a, la)), ge = bool(std::getline(e, le));
        if (!ga && !ge) break;
        if (ga != ge || la != le) {
            return ::testing::AssertionFailure() << "line " << n << ": got \"" << (ga ? la : "<end>")
                                                 << "\", expected \"" << (ge ? le : "<end>") << "\"";
        }
    }
    // Every line read by getline matched, so the texts differ only in their newlines, such as
    // "a\n" against "a".
    return ::testing::AssertionFailure() << "texts differ in line ends";
}

}  // namespace talvoren::test
