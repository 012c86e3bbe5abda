#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/vcf_record_stream_async.h"

namespace talvoren {
namespace {

// A source of `total` records "c\t<i>\n" at pos i; record `failAt` throws,
// records listed in `lengths` report that length instead of their own.
class CountingSource : public VcfRecordStream {
public:
    explicit CountingSource(int64_t total, int64_t failAt = -1) : total(total), failAt(failAt) {}
    int next(VcfLineRecord** record) override {
        if (produced == total) return 0;
        if (produced == failAt) throw RuntimeError("source failed at " + std::to_string(produced));
        if (!*record) *record = new VcfLineRecord();
        free((*record)->text);
        const std::string text = "c\t" + std::to_string(produced) + "\n";
        (*record)->text = strdup(text.c_str());
        (*record)->pos = int32_t(produced);
        (*record)->length = produced < (int64_t)lengths.size() ? lengths[produced] : int32_t(text.size());
        ++produced;
        return 1;
    }
    int64_t total, failAt;
    std::vector<int32_t> lengths;
    std::atomic<int64_t> produced{0};
};

// Drains the stream; the positions in order.
std::vector<int32_t> drain(AsyncAggregateVcfRecordStream& s) {
    std::vector<int32_t> out;
    VcfLineRecord* r = nullptr;
    while (s.next(&r) > 0) {
        EXPECT_EQ(std::string(r->text), "c\t" + std::to_string(r->pos) + "\n");
        out.push_back(r->pos);
    }
    freeVcfLineRecord(r);
    return out;
}

TEST(AsyncRecordStream, HandsOverEveryRecordInSourceOrder) {
    // No record; exactly one full buffer; several rounds of the three buffers.
    for (int64_t total : {0, 5120, 40000}) {
        AsyncAggregateVcfRecordStream s;
        s.source = new CountingSource(total);
        s.ownsSource = true;
        s.start();
        std::vector<int32_t> got = drain(s);
        ASSERT_EQ((int64_t)got.size(), total);
        for (int64_t i = 0; i < total; ++i) ASSERT_EQ(got[i], i);
        VcfLineRecord* r = nullptr;
        EXPECT_EQ(s.next(&r), 0) << "after the end";
        EXPECT_EQ(r, nullptr);
    }
}

TEST(AsyncRecordStream, ABufferStopsFillingAtItsByteLimit) {
    CountingSource* src = new CountingSource(3);
    src->lengths = {20971496, 10, 10};  // with the record size, the first fills a buffer alone
    AsyncAggregateVcfRecordStream s;
    s.source = src;
    s.ownsSource = true;
    s.start();
    VcfLineRecord* r = nullptr;
    ASSERT_EQ(s.next(&r), 1);
    EXPECT_EQ(s.current->count, 1);
    ASSERT_EQ(s.next(&r), 1);
    EXPECT_EQ(s.current->count, 2);
    EXPECT_EQ(r->pos, 1);
    freeVcfLineRecord(r);
}

TEST(AsyncRecordStream, AReaderFailureReachesTheConsumerAfterTheRecordsBeforeIt) {
    AsyncAggregateVcfRecordStream s;
    s.source = new CountingSource(100000, 7000);
    s.ownsSource = true;
    s.start();
    VcfLineRecord* r = nullptr;
    int64_t seen = 0;
    try {
        while (s.next(&r) > 0) ++seen;
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "source failed at 7000");
    }
    EXPECT_EQ(seen, 7000);
    freeVcfLineRecord(r);
}

TEST(AsyncRecordStream, AConsumerStoppingEarlyStopsTheReader) {
    // Destroying the stream after one record ends the reader without reading
    // the rest of the source.
    CountingSource* src = new CountingSource(100000000);
    {
        AsyncAggregateVcfRecordStream s;
        s.source = src;
        s.start();
        VcfLineRecord* r = nullptr;
        ASSERT_EQ(s.next(&r), 1);
        freeVcfLineRecord(r);
    }
    EXPECT_LE(src->produced.load(), 4 * 5120);
    delete src;
}

}  // namespace
}  // namespace talvoren
