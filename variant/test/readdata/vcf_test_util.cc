#include "readdata/vcf_test_util.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "readdata/bgzfhandle.h"
#include "readdata/iohandle.h"
#include "support/test_util.h"

namespace talvoren::test {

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
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') out.push_back(line);
    }
    return out;
}

Span spanOf(const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) f.push_back(field);
    Span s{f.at(0), uint32_t(std::stoul(f.at(1)) - 1), 0};
    s.end = s.start + uint32_t(f.at(3).size());
    if (f.size() > 7) {
        const std::string& info = f[7];
        for (size_t p = info.find("END="); p != std::string::npos; p = info.find("END=", p + 1)) {
            if (p == 0 || info[p - 1] == ';') {
                s.end = uint32_t(std::stoul(info.substr(p + 4)));
                break;
            }
        }
    }
    return s;
}

::testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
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
    return ::testing::AssertionFailure() << "texts differ in line ends";
}

}  // namespace talvoren::test
