#include "readdata/block_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "readdata/BamWriter.h"
#include "readdata/read_writer_fixture.h"
#include "readdata/readstream.h"

namespace talvoren {
namespace {

// Hands out n records named by their number, with data of growing size; every
// seventh has a negative input, which the block stream skips.
class CountingStream : public ReadStream {
public:
    explicit CountingStream(int n) : n_(n) {}
    using ReadStream::read;
    void close() override {}
    int readHeader() override { return 0; }
    const bam_header_t* getHeader() override { return nullptr; }
    int read(bam1_t*& rec, int& input) override {
        if (next_ >= n_) return 0;
        if (!rec) rec = bam_init1();
        const std::string name = std::to_string(next_);
        const std::string seq(size_t(next_ % 300), 'A');
        bam_set1(rec, name.c_str(), name.size(), 4, -1, -1, 0, 0, 0, nullptr, -1, -1, 0, seq.size(),
                 seq.c_str(), nullptr, 0, nullptr);
        input = next_ % 7 == 3 ? -1 : 0;
        ++next_;
        return 1;
    }

private:
    int n_;
    int next_ = 0;
};

// Keeps the names it is given and counts doneBam.
class RecordingWriter : public ReadWriter {
public:
    RecordingWriter() : ReadWriter("recorded", {}) {}
    int doneBam() override {
        ++finished;
        return 0;
    }
    int write(const bam1_t* b) override {
        names.push_back(std::atoi(bam1_qname(b)));
        return 0;
    }
    void setAsync(thread_coop*) override {}
    std::vector<int> names;
    int finished = 0;
};

TEST(BlockStream, EveryRecordInOrderWhateverTheBlocksAndThreads) {
    const struct {
        int records;
        int64_t budget;
        int cap;
        int workers;
    } cases[] = {
        {0, 1 << 20, 2, 0},    {0, 1 << 20, 2, 4},  // empty input: the writer is still finished
        {5000, 1 << 20, 2, 0}, {5000, 4096, 1, 1},  // in place: fewer than two workers
        {5000, 4096, 1, 2},    {5000, 1, 1, 4},     // a block per record
        {20000, 65536, 3, 4},  {20000, 65536, 8, 2},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.records) + " records, budget " +
                                 std::to_string(c.budget) + ", cap " + std::to_string(c.cap) +
                                 ", workers " + std::to_string(c.workers);
        test::TestPool pool(c.workers);
        CountingStream source(c.records);
        RecordingWriter writer;
        BlockStream blocks(&source, &writer, c.budget, c.cap, &pool.pool);
        blocks.run();
        std::vector<int> want;
        for (int i = 0; i < c.records; ++i)
            if (i % 7 != 3) want.push_back(i);
        EXPECT_EQ(writer.names, want) << what;
        EXPECT_EQ(writer.finished, 1) << what;
        EXPECT_EQ(blocks.totalRecords(), c.records) << what;
    }
}

}  // namespace
}  // namespace talvoren
