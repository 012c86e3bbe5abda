// The genome index framework: the choice of the index kind, chunk merging,
// offset translation and contig registration.
#include "readdata/genome_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "readdata/linear_index.h"
#include "readdata/tabix.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// A reader takes its index kind from an index file next to the data file: ".tbi" or ".csi" gives
// Tabix, and ".idx" gives a linear index even for "out.vcf.gz". With no index file, the name
// decides. A writer ignores existing index files and looks only at the file name. Only a lowercase
// ".gz" ending on the file itself selects Tabix, so "dir.gz/out.vcf", "out.VCF.GZ" and
// "out.vcf.gzip" all get a LinearIndex.
TEST(GenomeIndex, KindFollowsIndexFilesForReadersAndTheNameForWriters) {
    struct Case {
        const char* name;
        const char* existing;  // index file beside the data file, or null
        bool readerTabix;
        bool writerTabix;
    } cases[] = {
        {"out.vcf.gz", nullptr, true, true},
        {"out.vcf", nullptr, false, false},
        {"out.vcf", ".tbi", true, false},       // a stale tabix index beside a plain file
        {"out.vcf", ".csi", true, false},
        {"out.vcf.gz", ".idx", false, true},    // a stale linear index beside a compressed file
        {"dir.gz/out.vcf", nullptr, false, false},
        {"out.VCF.GZ", nullptr, false, false},
        {"out.vcf.gzip", nullptr, false, false},
        {"out", nullptr, false, false},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        // The case "dir.gz/out.vcf" needs this directory, and it shows that ".gz" in a directory
        // part of the path does not count.
        mkdir(dir.file("dir.gz").c_str(), 0777);
        std::string path = dir.file(c.name);
        // The index file is empty because only its existence matters to the choice.
        if (c.existing) test::write_file(path + c.existing, "");
        std::unique_ptr<GenomeIndex> reader(GenomeIndex::create(path.c_str(), GenomeIndex::Param{}));
        std::unique_ptr<GenomeIndex> writer(GenomeIndex::createForOutput(path.c_str(), GenomeIndex::Param{}));
        EXPECT_EQ(dynamic_cast<Tabix*>(reader.get()) != nullptr, c.readerTabix) << c.name << (c.existing ? c.existing : "");
        EXPECT_EQ(dynamic_cast<Tabix*>(writer.get()) != nullptr, c.writerTabix) << c.name << (c.existing ? c.existing : "");
        // Every writer is exactly one of the two kinds.
        EXPECT_EQ(dynamic_cast<LinearIndex*>(writer.get()) != nullptr, !c.writerTabix);
    }
}

// mergeChunks sorts the chunks, drops empty ones (begin equal to end) and joins chunks that
// overlap or touch. The shift makes chunks join when the end of one and the start of the next fall
// in the same block: 0x10005 >> 16 and 0x1fff0 >> 16 are both 1, so the two chunks become
// {0x10000, 0x30000}.
TEST(GenomeIndex, MergeChunks) {
    struct Case {
        std::vector<Chunk> in;
        int shift;
        std::vector<Chunk> out;
    } cases[] = {
        {{{10, 20}, {15, 30}, {30, 40}, {50, 50}, {60, 70}}, 0, {{10, 40}, {60, 70}}},
        {{}, 0, {}},
        {{{5, 5}}, 0, {}},
        {{{60, 70}, {10, 20}, {20, 25}}, 0, {{10, 25}, {60, 70}}},  // unsorted input, touching chunks
        {{{10, 20}, {12, 15}}, 0, {{10, 20}}},                      // a chunk inside another
        {{{0x10000, 0x10005}, {0x1fff0, 0x30000}}, 16, {{0x10000, 0x30000}}},  // same block once shifted
    };
    for (const Case& c : cases) {
        std::vector<Chunk> v = c.in;
        mergeChunks(v, c.shift);
        EXPECT_EQ(v, c.out);
    }
}

// With an empty map, the translator only adds the base offset. With a map, an offset is translated
// from the greatest key not above it: 150 uses the entry {100, 5000} and gives 5000 + 50, and 400
// uses {300, 9050} and gives 9150.
TEST(GenomeIndex, OffsetTranslation) {
    BlockMap empty;
    OffsetTranslator shift(empty, 1000);
    EXPECT_EQ(shift(5), 1005);
    EXPECT_EQ(shift(0), 1000);
    BlockMap map{{100, 5000}, {200, 9000}, {300, 9050}};
    OffsetTranslator tr(map, 0);
    struct Case {
        off_t in, out;
    } cases[] = {{100, 5000}, {150, 5050}, {199, 5099}, {200, 9000}, {299, 9099}, {120, 5020}, {400, 9150}};
    for (const Case& c : cases) EXPECT_EQ(tr(c.in), c.out) << c.in;
}

// setContigs lists contigs without giving them contig indexes, so getContigIndex stays null until
// addContigIndex is called.
TEST(GenomeIndex, RegisteringContigs) {
    LinearIndex index(GenomeIndex::Param{});
    index.setContigs({{"chr1", 0, 100}, {"chr2", 0, 200}});
    EXPECT_EQ(index.getContigIndex("chr1"), nullptr);
    auto* a = index.newContigIndex("chr2");
    a->start(0);
    a->add(1, 2, 10);
    a->add(5, 6, 20);
    a->done();
    index.addContigIndex(a);
    // chrM is not in the list from setContigs; adding its index appends it as the third contig.
    auto* b = index.newContigIndex("chrM");
    b->start(20);
    b->add(1, 2, 30);
    b->done();
    index.addContigIndex(b);
    // The count is the sum of add calls over the added indexes: two for chr2 plus one for chrM.
    EXPECT_EQ(index.recordCount(), 3);
    EXPECT_EQ(index.getContigIndex("chr2"), a);
    ASSERT_EQ(index.contigs().size(), 3u);
    EXPECT_STREQ(index.contigs()[2].name, "chrM");
    EXPECT_TRUE(index.hasContigIndex("chrM"));
    EXPECT_FALSE(index.hasContigIndex("chr1"));
    // A copy keeps the contig list and none of the contig indexes.
    std::unique_ptr<GenomeIndex> copy(index.newEmpty());
    EXPECT_EQ(copy->contigs().size(), 3u);
    EXPECT_EQ(copy->recordCount(), 0);
    EXPECT_EQ(copy->getContigIndex("chr2"), nullptr);
}

}  // namespace
}  // namespace talvoren
