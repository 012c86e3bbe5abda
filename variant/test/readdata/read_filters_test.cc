// Flag and value filters: the registry's view of them (parse errors and their
// messages), their decisions on hand-made reads, and their agreement with
// samtools view on a generated BAM.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/read_filter_registry.h"
#include "base/exception.h"
#include "readdata/bam_aux.h"
#include "readdata/bam_fixture.h"
#include "readdata/bam_text.h"
#include "readdata/flag_filters.h"
#include "readdata/read.h"
#include "readdata/read_writer_fixture.h"
#include "readdata/value_filters.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// A read from fields; `tags` are appended with bam_aux_append as (name, type, bytes).
struct TagSpec {
    const char* name;
    char type;
    std::string bytes;
};
// Builds a read of `len` A bases at quality 30 with the given name, flag, MAPQ and CIGAR, then
// appends each TagSpec. `bytes` must already be the raw aux value, such as a Z string with its
// terminating NUL or the four bytes of an int32.
std::unique_ptr<BAMRead> make_read(const char* name, uint16_t flag, uint8_t mapq, const std::vector<uint32_t>& cigar,
                                   int len, const std::vector<TagSpec>& tags = {}) {
    bam1_t b{};
    std::string seq(len, 'A');
    std::string qual(len, 30);
    bam_set1(&b, name, strlen(name), flag, 0, 100, 100 + len, mapq, cigar.size(), cigar.data(), -1, -1, 0, len,
             seq.c_str(), qual.c_str(), 0, nullptr);
    for (const TagSpec& t : tags)
        bam_aux_append(&b, t.name, t.type, static_cast<int>(t.bytes.size()),
                       reinterpret_cast<const uint8_t*>(t.bytes.data()));
    auto read = std::make_unique<BAMRead>(&b, nullptr, 0);
    free(b.data);
    read->status = 0;  // no read group makes it malformed; tests set status themselves
    return read;
}

// Creates a filter from a spec while capturing everything it prints to stderr, so rejected specs
// can be checked message by message; the filter is null when the spec is rejected.
std::unique_ptr<ReadFilter> create(const std::string& spec, std::string* err = nullptr) {
    testing::internal::CaptureStderr();
    std::unique_ptr<ReadFilter> f(createReadFilter(spec.c_str()));
    std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return f;
}

// A filter keeps a read by returning the same pointer; null means the read was dropped.
bool keeps(ReadFilter& f, Read& r) { return f.apply(&r) == &r; }

// Every rejected spec must print its exact message and give no filter. A spec with several bad
// values reports each one, as the AlgoFlagFilterModifier and MapQualFilter rows show, so parsing
// goes on after the first error.
TEST(ReadFilters, RejectedParametersPrintWhyAndYieldNoFilter) {
    const struct {
        const char* spec;
        const char* err;
    } rows[] = {
        {"ReadFlagFilter,0x4:0x10", "ReadFlagFilter: Invalid value 16, having bits not included mask\n"},
        {"ReadFlagFilter,0x4:", "ReadFlagFilter: Invalid value 0x4:. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,4", "ReadFlagFilter: Invalid value 4. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,1:2:3", "ReadFlagFilter: Invalid value 1:2:3. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,nope:0", "ReadFlagFilter: Invalid value nope:0. Should be \"mask:v1[,v2,v3]\"\n"},
        {"AlgoFlagFilterModifier,keep=DUP", "AlgoFlagFilterModifier: Unknown option keep\n"},
        {"AlgoFlagFilterModifier,drop=", "AlgoFlagFilterModifier: Empty drop\n"},
        {"AlgoFlagFilterModifier,drop=all+DUP",
         "AlgoFlagFilterModifier: \"all\" cannot be combined with other flags with \"+\"\n"},
        {"AlgoFlagFilterModifier,pass=DUP+bogus,drop=0x80000000",
         "AlgoFlagFilterModifier: Unknown bam flag value bogus\nAlgoFlagFilterModifier: Unknown bam flag value "
         "0x80000000\n"},
        {"MapQualFilter,max_map_qual=300", "MapQualFilter: max_map_qual val 300 is out of range [0, 255]\n"},
        {"MapQualFilter,min_map_qual=30,max_map_qual=20",
         "MapQualFilter: min_map_qual 30 is larger than max_map_qual 20\n"},
        {"MapQualFilter,min_map_qual=x,foo=1,max_map_qual=-1",  // every key, in byte order
         "MapQualFilter: Unknown option foo\nMapQualFilter: max_map_qual val -1 is out of range [0, 255]\n"
         "MapQualFilter: Invalid min_map_qual value x\n"},
        {"ReadLengthFilter,min_read_len=-1",
         "ReadLengthFilter: min_read_len val -1 is out of range [0, 4294967295]\n"},
        {"ReadLengthFilter,min_read_len=9,max_read_len=8",
         "ReadLengthFilter: min_read_len 9 is larger than max_read_len 8\n"},
        {"OverclippingFilter,min_align_len=-5", "OverclippingFilter: min_align_len need be non-negative\n"},
        {"OverclippingFilter,count_both_ends=yes", "OverclippingFilter: Unknown count_both_ends val yes\n"},
        {"ReadTagFilter", "ReadTagFilter: tag missing\n"},
        {"ReadTagFilter,-RG:Z", "ReadTagFilter: invalid tag RG:Z\n"},
        {"ReadTagFilter,RGZ:grp", "ReadTagFilter: invalid tag RGZ:grp\n"},
        {"NoSuchFilter,x", "Unknown ReadFilter NoSuchFilter\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.spec);
        std::string err;
        EXPECT_EQ(create(row.spec, &err), nullptr);
        EXPECT_EQ(err, row.err);
    }
}

// ReadFlagFilter with mask:values keeps a read when its extended flag masked by `mask` equals one
// of the values. 0x2:0x2 keeps 0x3 (0x3 & 0x2 = 0x2) but not 0x1, and 12:0 drops 0x8 because 0x8 &
// 12 = 8. DUP+secondary spells the mask 0x500, and masks may reach status bits above the 16 flag
// bits.
TEST(ReadFilters, FlagFiltersAndPresetsOnExtendedFlags) {
    const struct {
        const char* spec;
        uint32_t ext;  // status << 16 | flag
        bool kept;
    } rows[] = {
        {"ReadFlagFilter,0x2:0x2", 0x3, true},
        {"ReadFlagFilter,0x2:0x2", 0x1, false},
        {"ReadFlagFilter,12:0", 0x1, true},
        {"ReadFlagFilter,12:0", 0x8, false},
        {"ReadFlagFilter", 0x0, false},        // no values: nothing passes
        {"ReadFlagFilter,:0", 0xFFF, true},    // empty mask: everything passes
        {"ReadFlagFilter,DUP+secondary:0x500", 0x501, true},
        {"ReadFlagFilter,0x10000:0x10000", 0x10001, true},  // badmate status bit
        {"ReadFlagFilter,0x10000:0x10000", 0x1, false},
        {"GoodCigarReadFilter", 0x100000, false},
        {"GoodCigarReadFilter", 0x0, true},
        {"BadCigarReadFilter", 0x100000, true},
        {"WellformedReadFilter", 0x200000, false},
        {"WellformedReadFilter", 0x10000, true},
        {"MalformedReadFilter", 0x20000, true},
        {"MalformedReadFilter", 0x0, false},
        {"MalformedReadFilter,0x4:0x4", 0x4, true},  // preset values stay but can no longer match
        {"MalformedReadFilter,0x4:0x4", 0x20000, false},
        {"AlgoFlagFilterModifier", 0x400, true},
        {"AlgoFlagFilterModifier,drop=DUP", 0x400, false},
        {"AlgoFlagFilterModifier,drop=DUP", 0x10, true},
        {"AlgoFlagFilterModifier,drop=0x10000", 0x10000, true},  // only the 12 SAM bits count
        {"AlgoFlagFilterModifier,drop=all,pass=READ1", 0x41, true},
        {"AlgoFlagFilterModifier,drop=all,pass=READ1", 0x81, false},
        {"AlgoFlagFilterModifier,pass=all", 0xFFF, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.spec) + " on " + std::to_string(row.ext));
        auto f = create(row.spec);
        ASSERT_NE(f, nullptr);
        // The low 16 bits become the SAM flag and the rest the read's status, so 0x10001 is flag
        // 0x1 with status 0x1.
        auto r = make_read("r", row.ext & 0xFFFF, 30, {cigar_word(CIGAR_M, 10)}, 10);
        r->status = row.ext >> 16;
        EXPECT_EQ(keeps(*f, *r), row.kept);
        // A clone must reach the same decision as the filter it was cloned from.
        std::unique_ptr<ReadTransform> copy(f->clone(nullptr));
        EXPECT_EQ(copy->apply(r.get()) == r.get(), row.kept);
    }
}

// apply_read_flag_mask folds drop and pass clauses into the default mask from left to right: drop
// sets bits, pass clears them, "all" covers the 12 SAM bits, and bits in `fixed` keep the
// default's value. With def 0x704, pass=DUP clears 0x400 to give 0x304, drop=READ2+0x1 adds 0x81
// to give 0x785, and pass=all,drop=QCFAIL leaves only the fixed 0x4 and then adds 0x200 for 0x204.
TEST(ReadFilters, ClauseFoldingIntoAlgoMask) {
    const uint32_t def = 0x704, fixed = 0x4;
    const struct {
        const char* text;
        uint32_t mask;
    } rows[] = {
        {"", def},
        {"pass=all", def & fixed},
        {"drop=all", 0xFFF},
        {"drop=all,pass=PAIRED", 0xFFE},
        {"pass=DUP", 0x304},
        {"drop=READ2+0x1", 0x785},
        {"pass=UNMAP", 0x704},  // fixed bits keep the default's value
        {"drop=all,pass=DUP,drop=DUP", 0xFFF},
        {"pass=all,drop=QCFAIL", 0x204},
        {"drop=0x10000", def},  // only the 12 SAM bits count
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(apply_read_flag_mask(def, row.text, fixed), row.mask);
    }
    // Each malformed text throws InvalidArgument quoting the whole text, and what is printed to
    // stderr begins with "read_flag_mask: ".
    for (const char* bad : {"drop=all+DUP", "drop=", "keep=DUP", "drop=NOPE"}) {
        SCOPED_TRACE(bad);
        testing::internal::CaptureStderr();
        try {
            apply_read_flag_mask(def, bad, fixed);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Error: read_flag_mask: Invalid value \"") + bad + "\"\n");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("read_flag_mask: ", 0), 0u);
    }
}

// `plain` has MAPQ 255 and no tags, three reads carry soft clips on one or both ends (one also has
// a leading hard clip), and `tagged` and `other` hold the RG, NM and XF values the tag rows
// compare against.
TEST(ReadFilters, ValueFilterDecisions) {
    const uint32_t m100 = cigar_word(CIGAR_M, 100);
    auto plain = make_read("p", 0, 255, {m100}, 100);
    auto bothClipped =
        make_read("b", 0, 30, {cigar_word(CIGAR_S, 40), cigar_word(CIGAR_M, 25), cigar_word(CIGAR_S, 35)}, 100);
    auto oneClipped = make_read("o", 0, 30, {cigar_word(CIGAR_S, 80), cigar_word(CIGAR_M, 20)}, 100);
    auto hardAndSoft = make_read(
        "h", 0, 30, {cigar_word(CIGAR_H, 5), cigar_word(CIGAR_S, 50), cigar_word(CIGAR_M, 20), cigar_word(CIGAR_S, 30)},
        100);
    // Integer and float aux values are passed as their four raw in-memory bytes; Z values include
    // the NUL, hence the lengths 5 and 6.
    const int32_t nm0 = 0, nm3 = 3;
    const float xf = 1.5f;
    auto tagged = make_read("t", 0, 0, {m100}, 100,
                            {{"RG", 'Z', std::string("grp1", 5)},
                             {"NM", 'i', std::string(reinterpret_cast<const char*>(&nm3), 4)},
                             {"XF", 'f', std::string(reinterpret_cast<const char*>(&xf), 4)}});
    auto other = make_read("u", 0, 0, {m100}, 100,
                           {{"RG", 'Z', std::string("grp10", 6)},
                            {"NM", 'i', std::string(reinterpret_cast<const char*>(&nm0), 4)}});
    // Bounds are inclusive: min_map_qual=0x1e, read as 30, with max 30 keeps MAPQ 30, and
    // min=max=100 keeps a 100-base read. Overclipping by default drops the 25-base match clipped
    // at both ends but keeps the 20-base match clipped at one end, and min_align_len=20 keeps the
    // 20-base match clipped at both ends. A tag spec with an empty value, such as NM:i: or RG:Z:,
    // tests presence only, and a leading '-' keeps reads whose tag is absent or different.
    const struct {
        const char* spec;
        Read* read;
        bool kept;
    } rows[] = {
        {"MapQualFilter", plain.get(), true},  // defaults keep MAPQ 255
        {"MapQualFilter,min_map_qual=30", tagged.get(), false},
        {"MapQualFilter,min_map_qual=0x1e,max_map_qual=30", bothClipped.get(), true},
        {"MapQualFilter,max_map_qual=254", plain.get(), false},
        {"ReadLengthFilter,min_read_len=100,max_read_len=100", plain.get(), true},
        {"ReadLengthFilter,min_read_len=101", plain.get(), false},
        {"OverclippingFilter", bothClipped.get(), false},
        {"OverclippingFilter", oneClipped.get(), true},
        {"OverclippingFilter,count_both_ends=FALSE", oneClipped.get(), false},
        {"OverclippingFilter,min_align_len=abc,count_both_ends=false", oneClipped.get(), true},
        {"OverclippingFilter", hardAndSoft.get(), false},  // hard clip skipped, both ends soft-clipped
        {"OverclippingFilter,min_align_len=20", hardAndSoft.get(), true},
        {"ReadTagFilter,RG:Z:grp1", tagged.get(), true},
        {"ReadTagFilter,RG:Z:grp1", other.get(), false},  // longer value: no prefix match
        {"ReadTagFilter,-RG:Z:grp1", other.get(), true},
        {"ReadTagFilter,-RG:Z:grp1", plain.get(), true},  // no RG tag at all
        {"ReadTagFilter,+RG:Z:grp1", tagged.get(), true},
        {"ReadTagFilter,NM:i:", other.get(), true},
        {"ReadTagFilter,NM:i:", plain.get(), false},
        {"ReadTagFilter,NM:i:0", tagged.get(), false},
        {"ReadTagFilter,NM:i:0", other.get(), true},
        {"ReadTagFilter,NM:i:3", tagged.get(), true},
        {"ReadTagFilter,XF:f:1.5", tagged.get(), false},  // floats render with six decimals
        {"ReadTagFilter,XF:f:1.500000", tagged.get(), true},
        {"ReadTagFilter,RG:Z:", tagged.get(), true},
    };
    // Each row builds a fresh filter from its own spec.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.spec) + " on " + row.read->qname);
        auto f = create(row.spec);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(keeps(*f, *row.read), row.kept);
    }
}

// Reads with varied flags, MAPQ, read groups and tags, sorted by position.
std::string filter_sam(int n, uint32_t seed) {
    // A linear congruential generator with a fixed seed, so the same SAM text is produced on every
    // run; the low 8 bits of each state are discarded because they cycle with short periods.
    uint32_t state = seed;
    auto rnd = [&](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n@RG\tID:g1\tSM:s\n@RG\tID:g2\tSM:s\n";
    // Positions only grow, by 0 to 199 each step, so the records stay in the coordinate order the
    // header declares.
    uint32_t pos = 1;
    for (int i = 0; i < n; ++i) {
        pos += rnd(200);
        // All 12 flag bits are random except unmapped, which is set on about one read in ten.
        // Unmapped reads get CIGAR "*" and the others get 50M or 10S30M10S, both 50 query bases to
        // match the 50-base sequence.
        uint32_t flag = rnd(0x1000) & ~0x4u;
        if (rnd(10) == 0) flag |= 0x4;
        const std::string cigar = flag & 0x4 ? "*" : (rnd(3) ? "50M" : "10S30M10S");
        sam += "q" + std::to_string(i) + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos) + "\t" +
               std::to_string(rnd(70)) + "\t" + cigar + "\t*\t0\t0\t" + std::string(50, 'C') + "\t*\tRG:Z:g" +
               std::to_string(1 + rnd(2));
        // XT appears on about two reads in three with value U or R, so the tag-presence and
        // tag-value rows select different sets.
        if (rnd(3)) sam += "\tXT:Z:" + std::string(rnd(2) ? "U" : "R");
        sam += "\n";
    }
    return sam;
}

// For each row, the names our filter keeps, in file order, must equal the names samtools view
// prints with the paired options on the same BAM.
TEST(ReadFilters, AgreeWithSamtoolsView) {
    test::TempDir dir;
    const std::string bam = dir.file("in.bam");
    test::sam_to_bam(filter_sam(600, 11), bam);
    test::BamRecords records(bam);
    const struct {
        const char* spec;
        std::vector<std::string> samtoolsArgs;
    } rows[] = {
        {"ReadFlagFilter,0x2:0x2", {"-f", "0x2"}},
        {"ReadFlagFilter,0x41:0x41", {"-f", "0x41"}},
        {"ReadFlagFilter,12:0", {"-F", "12"}},
        {"ReadFlagFilter,0x402:0x2", {"-f", "0x2", "-F", "0x400"}},
        {"AlgoFlagFilterModifier,drop=DUP+SECONDARY", {"-F", "0x500"}},
        {"AlgoFlagFilterModifier,drop=all,pass=READ1+REVERSE", {"--rf", "0x50"}},
        {"MapQualFilter,min_map_qual=20", {"-q", "20"}},
        {"ReadTagFilter,RG:Z:g2", {"-r", "g2"}},
        {"ReadTagFilter,XT:Z:U", {"-d", "XT:U"}},
        {"ReadTagFilter,XT:Z:", {"-d", "XT"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.spec);
        auto f = create(row.spec);
        ASSERT_NE(f, nullptr);
        std::string ours;
        for (bam1_t* b : records.records) {
            // Each record is wrapped in a fresh BAMRead, and its status is not reset here as
            // make_read does.
            BAMRead r(b, nullptr, 0);
            if (f->apply(&r) == &r) ours += std::string(r.qname) + "\n";
        }
        std::vector<std::string> args{"view"};
        args.insert(args.end(), row.samtoolsArgs.begin(), row.samtoolsArgs.end());
        args.push_back(bam);
        std::string theirs;
        const std::string text = test::samtools(args);
        // Keeps the first column, the read name, of every line samtools prints.
        for (size_t at = 0; at < text.size();) {
            const size_t tab = text.find('\t', at), nl = text.find('\n', at);
            theirs += text.substr(at, tab - at) + "\n";
            at = nl + 1;
        }
        // A non-empty result keeps two empty lists from agreeing trivially.
        EXPECT_FALSE(theirs.empty());
        EXPECT_EQ(ours, theirs);
    }
}

}  // namespace
}  // namespace talvoren
