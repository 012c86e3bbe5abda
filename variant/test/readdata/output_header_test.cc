/*
 * Merges the headers of several inputs into one output SAM header and checks the text produced.
 * Merged builds header-only inputs that share the @HD and body lines and differ in extra text;
 * ReadFileHeader merges them, and OutputHeader turns the result into a bam_header_t from sections
 * that callers may replace. addPG appends @PG lines that chain to the ends of the merged program
 * histories, renaming IDs that clash. The parser and formatter for single SAM header lines are
 * tested first.
 */
#include "readdata/output_header.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/version.h"
#include "readdata/header_fixture.h"
#include "readdata/read_file_header.h"
#include "readdata/sam_header.h"

namespace talvoren {
namespace {

// Every input starts with these lines; the VN:1.6 here shows that the output does not keep the
// input's @HD version.
const std::string kHd = "@HD\tVN:1.6\tSO:coordinate\n";
const std::string kBody = "@SQ\tSN:chr1\tLN:1000\tM5:abc\tAS:b37\n@RG\tID:g\tSM:s\n";

// Builds one header-only input per text, named in0.bam, in1.bam and so on, which is the name used
// in error messages, and merges their headers. Member order makes header destroyed before the
// handles it was built from.
struct Merged {
    explicit Merged(const std::vector<std::string>& texts) {
        for (size_t i = 0; i < texts.size(); ++i) {
            owned.emplace_back(new test::HeaderOnlyHandle("in" + std::to_string(i) + ".bam", kHd + kBody + texts[i]));
            handles.push_back(owned.back().get());
        }
        header.reset(new ReadFileHeader(handles, nullptr, 1));
    }
    std::vector<std::unique_ptr<test::HeaderOnlyHandle>> owned;
    std::vector<BAMHandle*> handles;
    std::unique_ptr<ReadFileHeader> header;
};

// Takes ownership of h: copies text_len bytes of its text, then destroys and frees it, so h must
// not be used afterwards.
std::string text_of(bam_header_t* h) {
    std::string s(h->text, h->text_len);
    bam_header_destroy(h);
    std::free(h);
    return s;
}

TEST(SamHeaderText, ParseAndFormat) {
    const std::string text =
        "@HD\tVN:1.6\n"
        "not a header line\n"
        "\n"
        "@CO\n"
        "@CO\tfree: text\twith tabs\n"
        "@RG\tID:x\tDS:a:b\tSM:1\tSM:2\tFLAG\n"
        "@SQ\tSN:last";
    // Four lines survive: the non-'@' line, the empty line and the bare "@CO" are dropped, and the
    // last line is kept although it has no newline.
    const std::vector<SamHeaderLine> lines = parseHeaderText(text.data(), text.size());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].text, "@CO\tfree: text\twith tabs");
    EXPECT_EQ(lines[2].type, "RG");
    // A field splits at its first colon, so DS keeps "a:b"; a repeated tag keeps its last value
    // (SM:2), and a tag without a colon gets an empty value.
    EXPECT_EQ(lines[2].fields, (std::map<std::string, std::string>{{"ID", "x"}, {"DS", "a:b"}, {"SM", "2"}, {"FLAG", ""}}));
    EXPECT_EQ(lines[3].text, "@SQ\tSN:last");
    // Formatting writes ID first and the other tags in alphabetical order, with an empty value
    // written as "FLAG:".
    EXPECT_EQ(formatHeaderLine("RG", lines[2].fields), "@RG\tID:x\tDS:a:b\tFLAG:\tSM:2");
    EXPECT_EQ(formatHeaderLine("RG", {{"SM", "s"}, {"LB", "l"}, {"ID", "i"}}), "@RG\tID:i\tLB:l\tSM:s");
    EXPECT_EQ(formatPgLine({{"PN", "p"}}), "@PG\tPN:p");
}

TEST(OutputHeaderText, SectionsAndReplacements) {
    Merged m({"@CO\tc1\n@XY\tz:1\n"});
    OutputHeader out(m.header.get());
    // Default output: @HD is rewritten to VN:1.5 with SO kept, @SQ tags follow SN and LN in
    // alphabetical order, and the unknown @XY line comes after @CO.
    EXPECT_EQ(text_of(out.getBamHeader()),
              "@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\tAS:b37\tM5:abc\n@RG\tID:g\tSM:s\n@CO\tc1\n@XY\tz:1\n");

    out.hdLine = "@HD\tVN:1.6\tSO:coordinate";
    // Replacing contigs rebuilds both the @SQ text and target_names/target_lens, with the third
    // value as the length. chr1 keeps its input AS and M5 tags, while the new chrN gets only SN
    // and LN.
    out.contigs = {{"chr1", 0, 999}, {"chrN", 0, 5}};
    out.rgLines = {"@RG\tID:h\tSM:t"};
    out.pgLines = {"@PG\tID:p"};
    out.coLines = {"@CO\tmine"};
    out.otherLines = {"@ZZ\ta:b"};
    bam_header_t* h = out.getBamHeader();
    ASSERT_EQ(h->target_count, 2);
    EXPECT_STREQ(h->target_names[1], "chrN");
    EXPECT_EQ(h->target_lens[0], 999u);
    // Sections come out in a fixed order: @HD, @SQ, @RG, @PG, @CO, then any other lines.
    EXPECT_EQ(text_of(h), "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:999\tAS:b37\tM5:abc\n@SQ\tSN:chrN\tLN:5\n"
                          "@RG\tID:h\tSM:t\n@PG\tID:p\n@CO\tmine\n@ZZ\ta:b\n");

    Merged bare({""});
    OutputHeader plain(bare.header.get());
    plain.addPG("talvoren-X", "cmd", "");  // no input program: no line at all
    EXPECT_TRUE(plain.pgLines.empty());
    EXPECT_TRUE(plain.leafPgIds.empty());
}

// Returns the @PG lines after one addPG call; each new line carries ID, CL, PN and PP, then VN
// from version_string().
std::vector<std::string> pg_lines(const std::vector<std::string>& inputs) {
    Merged m(inputs);
    OutputHeader out(m.header.get());
    out.addPG("talvoren-A", "driver --algo A", "");
    return out.pgLines;
}

TEST(ProgramLines, MergeAndAppend) {
    const std::string vn = std::string("\tVN:") + version_string();
    // Input lines come out reformatted and sorted by ID. Identical lines with IDs bwa.1 and bwa
    // collapse into ID bwa, and a chain gets one new line with PP set to its only end, md. Equal
    // IDs with different content get _1, _2 appended to PN (or to the ID when there is no PN),
    // with children relinked: s under bwa_1 becomes sort_1. Every history end gets its own new
    // line with a suffixed system ID, and an ID already taken by an input moves the new line to
    // talvoren-A_1.
    struct Case {
        const char* what;
        std::vector<std::string> inputs;
        std::vector<std::string> lines;
    } cases[] = {
        {"one shared aligner line",
         {"@PG\tID:bwa.1\tPN:bwa\tCL:bwa mem\n", "@PG\tID:bwa\tPN:bwa\tCL:bwa mem\n"},
         {"@PG\tID:bwa\tCL:bwa mem\tPN:bwa",
          "@PG\tID:talvoren-A\tCL:driver --algo A\tPN:talvoren-A\tPP:bwa" + vn}},
        {"a chain: one end",
         {"@PG\tID:md\tPN:dedup\tPP:sort\n@PG\tID:aln\tPN:bwa\n@PG\tID:sort\tPN:samtools\tPP:aln\n"},
         {"@PG\tID:aln\tPN:bwa", "@PG\tID:md\tPN:dedup\tPP:sort", "@PG\tID:sort\tPN:samtools\tPP:aln",
          "@PG\tID:talvoren-A\tCL:driver --algo A\tPN:talvoren-A\tPP:md" + vn}},
        {"same ID, different programs: renamed and relinked",
         {"@PG\tID:bwa\tPN:bwa\tCL:x\n@PG\tID:s\tPN:sort\tPP:bwa\n", "@PG\tID:bwa\tPN:bwa\tCL:y\n@PG\tID:s\tPN:sort\tPP:bwa\n"},
         {"@PG\tID:bwa\tCL:x\tPN:bwa", "@PG\tID:bwa_1\tCL:y\tPN:bwa", "@PG\tID:s\tPN:sort\tPP:bwa",
          "@PG\tID:sort_1\tPN:sort\tPP:bwa_1",
          "@PG\tID:talvoren-A\tCL:driver --algo A\tPN:talvoren-A\tPP:s" + vn,
          "@PG\tID:talvoren-A_1\tCL:driver --algo A\tPN:talvoren-A\tPP:sort_1" + vn}},
        {"renaming without PN uses the ID",
         {"@PG\tID:p\tCL:x\n", "@PG\tID:p\tCL:y\n", "@PG\tID:p\tCL:z\n"},
         {"@PG\tID:p\tCL:x", "@PG\tID:p_1\tCL:y", "@PG\tID:p_2\tCL:z",
          "@PG\tID:talvoren-A\tCL:driver --algo A\tPN:talvoren-A\tPP:p" + vn,
          "@PG\tID:talvoren-A_1\tCL:driver --algo A\tPN:talvoren-A\tPP:p_1" + vn,
          "@PG\tID:talvoren-A_2\tCL:driver --algo A\tPN:talvoren-A\tPP:p_2" + vn}},
        {"the system's ID already taken",
         {"@PG\tID:talvoren-A\tPN:old\n"},
         {"@PG\tID:talvoren-A\tPN:old",
          "@PG\tID:talvoren-A_1\tCL:driver --algo A\tPN:talvoren-A\tPP:talvoren-A" + vn}},
    };
    for (const Case& c : cases) EXPECT_EQ(pg_lines(c.inputs), c.lines) << c.what;
}

TEST(ProgramLines, MalformedHistories) {
    struct Case {
        std::string input;
        const char* message;
    } cases[] = {
        {"@PG\tPN:x\n", "Error: BAM file in1.bam has \"@PG\" line that doesn't contain 'ID'\n"},
        {"@PG\tID:a\n@PG\tID:a\tPN:b\n", "Error: BAM file in1.bam has duplicated \"@PG\" lines for 'ID' a\n"},
        {"@PG\tID:a\tPP:a\n", "Error: BAM file in1.bam has \"@PG\" lines that contain 'PP' attributes that create a cycle\n"},
        {"@PG\tID:a\tPP:b\n@PG\tID:b\tPP:a\n",
         "Error: BAM file in1.bam has \"@PG\" lines that contain 'PP' attributes that create a cycle\n"},
        // a PP naming an ID of another input only
        {"@PG\tID:b\tPP:root\n", "Error: BAM file in1.bam has \"@PG\" line that has invalid 'PP' root\n"},
    };
    for (const Case& c : cases) {
        // The first input always holds a valid root line, so every fault sits in the second input,
        // in1.bam; the last case shows that PP must name an ID from its own input.
        Merged m({"@PG\tID:root\tPN:r\n", c.input});
        OutputHeader out(m.header.get());
        try {
            out.addPG("talvoren-A", "cmd", "");
            ADD_FAILURE() << c.message;
        } catch (const RuntimeError& e) {
            // The exception text is the full message, including the trailing newline.
            EXPECT_STREQ(e.what(), c.message);
        }
        // A failing addPG leaves pgLines empty, even though the first input alone was valid.
        EXPECT_TRUE(out.pgLines.empty());
    }
}

TEST(ProgramLines, SecondCallChainsToTheSameEnds) {
    Merged m({"@PG\tID:a\tPN:x\n", "@PG\tID:b\tPN:y\n"});
    OutputHeader out(m.header.get());
    // The third argument becomes PN, and the first is the base ID, suffixed for each line after
    // the first.
    out.addPG("t", "c1", "prog");
    out.addPG("t", "c2", "prog");
    const std::string vn = std::string("\tVN:") + version_string();
    EXPECT_EQ(out.pgLines, (std::vector<std::string>{"@PG\tID:a\tPN:x", "@PG\tID:b\tPN:y",
                                                     "@PG\tID:t\tCL:c1\tPN:prog\tPP:a" + vn,
                                                     "@PG\tID:t_1\tCL:c1\tPN:prog\tPP:b" + vn,
                                                     "@PG\tID:t_2\tCL:c2\tPN:prog\tPP:a" + vn,
                                                     "@PG\tID:t_3\tCL:c2\tPN:prog\tPP:b" + vn}));
    // A second call links again to the input ends a and b, not to the first call's lines, and
    // leafPgIds still holds only those ends.
    EXPECT_EQ(out.leafPgIds, (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace talvoren
