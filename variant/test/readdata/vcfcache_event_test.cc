#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "readdata/vcfcache.h"

namespace talvoren {
namespace {

using Event = VCFCache::Event;

// Parses a copy of `line` (tabs written as '|').
struct Parsed {
    std::string text;
    Event ev{};
    int rc;
    explicit Parsed(const std::string& line) : text(line) {
        for (char& c : text)
            if (c == '|') c = '\t';
        rc = ev.parse(&text[0]);
    }
};

TEST(VCFLineView, ParsesColumnsPositionsAndEnds) {
    struct Case {
        const char* line;
        uint32_t pos, end, columns;
        std::vector<std::string> cols;  // ID .. FORMAT as C strings, for the columns present
    } cases[] = {
        {"chr1|100|.|ACG|A|50|PASS|DP=10;DB", 99, 102, 6, {".", "ACG", "A", "50", "PASS", "DP=10;DB"}},
        {"chr1|100|.|N|<DEL>|.|.|SVTYPE=DEL;END=500", 99, 500, 6, {".", "N", "<DEL>", ".", ".", "SVTYPE=DEL;END=500"}},
        {"chr1|100|.|N|<DEL>|.|.|XEND=7;END=500", 99, 500, 6, {}},
        {"chr1|100|.|N|<DEL>|.|.|END=500;X=1", 99, 500, 6, {}},
        {"chr1|100|.|ACGT|<DEL>|.|.|XEND=7", 99, 103, 6, {}},
        // A sample column with tabs after it stays whole; FORMAT splits.
        {"2|7|rs1|C|T|.|.|.|GT|0/1|1/1", 6, 7, 8, {"rs1", "C", "T", ".", ".", ".", "GT"}},
        // Only ID: REF and ALT missing, so the record is empty at pos.
        {"chrX|5|id", 4, 4, 1, {"id"}},
        {"chrX|5|id|AC", 4, 6, 2, {"id", "AC"}},
        // A telomeric POS 0 is held at 0.
        {"chrM|0|.|N|A", 0, 1, 3, {}},
    };
    for (const Case& c : cases) {
        Parsed p(c.line);
        ASSERT_EQ(p.rc, 0) << c.line;
        EXPECT_STREQ(p.ev.chrom(), std::string(c.line).substr(0, std::string(c.line).find('|')).c_str());
        EXPECT_EQ(p.ev.pos, c.pos) << c.line;
        EXPECT_EQ(p.ev.end, c.end) << c.line;
        EXPECT_EQ(p.ev.columns, c.columns) << c.line;
        for (size_t k = 0; k < c.cols.size(); ++k) EXPECT_EQ(p.ev.column(int(k)), c.cols[k]) << c.line << " " << k;
        // Columns the line lacks sit at the end offset: the line's length + 1.
        const uint32_t endOffset = uint32_t(strlen(c.line)) + 1;
        EXPECT_EQ(p.ev.offsets[Event::kEnd], endOffset) << c.line;
        for (uint32_t k = c.columns; k < Event::kEnd; ++k) EXPECT_EQ(p.ev.offsets[k], endOffset) << c.line << " " << k;
    }
}

TEST(VCFLineView, RejectsUnreadableLinesAndBadEnds) {
    const std::pair<const char*, int> cases[] = {
        {"chr1 100 . A C", -1},                 // no tab
        {"chr1|1x|.|A|C", -1},                  // POS not a number
        {"chr1||.|A|C", -1},                    // empty POS
        {"chr1|100", -1},                       // no tab after POS
        {"chr1|99999999999|.|A|C", -1},         // POS beyond 32 bits
        {"chr1|100|.|N|<DEL>|.|.|END=abc", -2},  // END not a number
        {"chr1|100|.|N|<DEL>|.|.|END=.", -2},
        {"chr1|100|.|N|<DEL>|.|.|END=50", -2},  // END before POS
        {"chr1|100|.|N|<DEL>|.|.|END=12x;A", -2},
        {"chr1|100|.|N|<DEL>|.|.|END=100", 0},  // END at POS is a one-base record
    };
    for (const auto& c : cases) EXPECT_EQ(Parsed(c.first).rc, c.second) << c.first;
}

// Collects (key, value) pairs of a walk; a null value shows as "<flag>".
std::vector<std::pair<std::string, std::string>> walk(const Event& ev, int sample) {
    std::vector<std::pair<std::string, std::string>> out;
    for (VCFCache::FieldIterator it(&ev, sample); it.valid(); it.next())
        out.emplace_back(std::string(it.key, it.keyLength),
                         it.value ? std::string(it.value, it.valueLength) : std::string("<flag>"));
    return out;
}

TEST(VCFLineView, WalksInfoEntriesAndSampleValues) {
    using KV = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* line;
        int sample;
        KV expected;
    } cases[] = {
        {"chr1|100|.|ACG|A|50|PASS|DP=10;DB", -1, {{"DP", "10"}, {"DB", "<flag>"}}},
        {"chr1|100|.|A|C|.|.|.", -1, {{".", "<flag>"}}},
        {"chr1|100|.|A|C|.|.|A=1;B=x=y;", -1, {{"A", "1"}, {"B", "x=y"}}},
        {"chr1|100|.|A|C|.|.|A=1|GT|0/1", -1, {{"A", "1"}}},
        {"chr1|100|.|A|C|.|.", -1, {}},  // no INFO column
        {"chr1|100|.|A|C|.|.||GT|0/1", -1, {}},  // empty INFO
        {"c|1|.|A|C|.|.|.|GT:AD:DP|0/1:3,4:7|1/1:0,9", 0, {{"GT", "0/1"}, {"AD", "3,4"}, {"DP", "7"}}},
        {"c|1|.|A|C|.|.|.|GT:AD:DP|0/1:3,4:7|1/1:0,9", 1, {{"GT", "1/1"}, {"AD", "0,9"}, {"DP", ""}}},
        {"c|1|.|A|C|.|.|.|GT:AD:DP|0/1:3,4:7|1/1:0,9", 2, {}},
        {"c|1|.|A|C|.|.|.|GT:AD|.", 0, {{"GT", "."}, {"AD", ""}}},
        {"c|1|.|A|C|.|.|.", 0, {}},  // no sample column
    };
    for (const Case& c : cases) {
        Parsed p(c.line);
        ASSERT_EQ(p.rc, 0) << c.line;
        EXPECT_EQ(walk(p.ev, c.sample), c.expected) << c.line << " sample " << c.sample;
    }
}

}  // namespace
}  // namespace talvoren
