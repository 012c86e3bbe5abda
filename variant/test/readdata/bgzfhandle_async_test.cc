/*
 * Checks the asynchronous mode of `BGZFHandle`, where blocks are compressed on a `thread_coop`
 * pool. The output must be byte-for-byte what synchronous writing gives, whatever the worker
 * count, memory budget or switching on and off. Provisional virtual offsets, handed out before a
 * block's address is known, are reported through the written callback together with the real ones.
 * Block copy, write failures, a full device, and cases where async mode is refused are also
 * covered. `compress` writes record-sized pieces into a `MallocIOHandle` and serves as the
 * synchronous reference.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/coop/pool_workers.h"
#include "base/coop/thread_coop.h"
#include "readdata/bgzf_test_util.h"
#include "readdata/bgzfhandle.h"
#include "readdata/iohandle_memory.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

using test::bgzf_text;
using test::blocks_of;

// A pool with `n` workers for the length of a test.
struct Pool {
    // Workers keep running while `running` is nonzero.
    explicit Pool(int n) { start_pool_workers(pool, n, running, 10); }
    ~Pool() {
        // `running` must be cleared before join, or the workers would never stop.
        running = 0;
        pool.join();
    }
    thread_coop pool;
    std::atomic<int> running{1};
};

// Writes `data` in record-sized pieces through a BGZF layer over memory,
// optionally on `pool`, and returns the compressed bytes.
std::string compress(const std::string& data, thread_coop* pool, IOHandle::WrittenFn written = nullptr,
                     void* user = nullptr, IOHandle::BudgetFn budget = nullptr) {
    auto* mem = new MallocIOHandle();
    BGZFHandle h(mem, 6);
    if (pool) {
        // 1 means async mode was switched on.
        EXPECT_EQ(h.set_async(pool, written, user, budget), 1);
    }
    for (size_t done = 0; done < data.size();) {
        // Pieces of 300 to about 7300 bytes, with flush_try called before each so a piece is
        // handled as one record.
        size_t n = std::min<size_t>(data.size() - done, 300 + done % 7000);
        EXPECT_EQ(h.flush_try(n), 0);
        EXPECT_EQ(h.write(data.data() + done, n), ssize_t(n));
        done += n;
    }
    EXPECT_EQ(h.close(), 0) << h.strerror();
    // The bytes are read after close but while `h` is still in scope.
    return std::string(mem->data(), mem->length());
}

TEST(BGZFAsync, SameBytesAsSynchronousAtAnyWorkerCount) {
    std::string data = bgzf_text(1500000, 21);
    const std::string sync = compress(data, nullptr);
    for (int workers : {1, 2, 8}) {
        SCOPED_TRACE(workers);
        Pool p(workers);
        EXPECT_TRUE(compress(data, &p.pool) == sync);
        // A memory budget of 40 blocks per worker keeps more blocks in flight.
        auto budget = [](void*, int) -> long { return 40L * 65536 * 8; };
        EXPECT_TRUE(compress(data, &p.pool, nullptr, nullptr, budget) == sync);
    }
}

TEST(BGZFAsync, WriterInsideAPoolTaskServesItsOwnBlocks) {
    std::string data = bgzf_text(600000, 22);
    const std::string sync = compress(data, nullptr);
    // With one worker, the writer running on it must compress its own blocks, or the test would
    // never finish.
    Pool p(1);  // the one worker runs the writer and must also compress
    std::string got;
    auto f = p.pool.submit([&] { got = compress(data, &p.pool); });
    f.wait();
    // get() rethrows any exception raised inside the task.
    f.get();
    EXPECT_TRUE(got == sync);
}

// Records the (provisional, real) pairs of the written callback.
struct Recorder {
    std::vector<std::pair<off_t, off_t>> calls;
    static void on_written(void* user, off_t provisional, off_t real) {
        static_cast<Recorder*>(user)->calls.emplace_back(provisional, real);
    }
};

TEST(BGZFAsync, WrittenCallbackTranslatesProvisionalOffsets) {
    Pool p(4);
    std::string data = bgzf_text(400000, 23);
    Recorder rec;
    auto* mem = new MallocIOHandle();
    BGZFHandle h(mem, -1);
    ASSERT_EQ(h.set_async(&p.pool, Recorder::on_written, &rec, nullptr), 1);
    ASSERT_EQ(h.write(data.data(), 200000), 200000);
    // The same position, provisionally and really.
    off_t provisional = h.voffset();
    // Asking for the current position through seek yields the real virtual offset, whose upper
    // bits are a file address.
    off_t real = h.seek(0, SEEK_CUR);
    // Blocks carry 65280 data bytes. 200000 bytes fill 3 blocks (195840) and leave 4160, so the
    // provisional offset is block number 3 shifted left 16 bits, plus 4160.
    EXPECT_EQ(provisional, off_t(3) << 16 | (200000 - 3 * 65280));
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls.back(), std::make_pair(provisional, real));
    ASSERT_EQ(h.write(data.data() + 200000, 200000), 200000);
    ASSERT_EQ(h.close(), 0);

    auto blocks = blocks_of(std::string(mem->data(), mem->length()));
    // Every retired block's end maps block number -> block address.
    for (auto [prov, r] : rec.calls) {
        size_t b = size_t(prov >> 16);
        ASSERT_LT(b, blocks.size());
        EXPECT_EQ(r >> 16, blocks[b].address);
        EXPECT_EQ(r & 0xffff, prov & 0xffff);
    }
    EXPECT_EQ(real >> 16, blocks[3].address);
}

TEST(BGZFAsync, SwitchingOffAndOnKeepsNumbering) {
    std::string data = bgzf_text(700000, 24);
    const std::string sync = compress(data, nullptr);
    Pool p(3);
    auto* mem = new MallocIOHandle();
    BGZFHandle h(mem, 6);
    size_t done = 0;
    for (int round = 0; done < data.size(); ++round) {
        // Even rounds use the pool and odd rounds pass null to switch it off, which returns 0.
        // Matching the synchronous bytes at the end shows that block numbering carries across the
        // switches.
        ASSERT_GE(h.set_async(round % 2 ? nullptr : &p.pool, nullptr, nullptr, nullptr), 0);
        for (int k = 0; k < 20 && done < data.size(); ++k) {
            size_t n = std::min<size_t>(data.size() - done, 300 + done % 7000);
            ASSERT_EQ(h.flush_try(n), 0);
            ASSERT_EQ(h.write(data.data() + done, n), ssize_t(n));
            done += n;
        }
    }
    ASSERT_EQ(h.close(), 0);
    EXPECT_TRUE(std::string(mem->data(), mem->length()) == sync);
}

TEST(BGZFAsync, BlockCopyIntoAnAsynchronousWriter) {
    test::TempDir dir;
    std::string data = bgzf_text(300000, 25);
    test::write_bgzf(dir.file("src.gz"), data);
    auto blocks = blocks_of(test::read_file(dir.file("src.gz")));
    // Assumes the source blocks are all full at 65280 data bytes, so data offset 10 becomes block
    // 0 plus 10 and 250000 becomes block 3 plus 54160.
    auto voff = [&](size_t at) { return off_t(blocks[at / 65280].address) << 16 | off_t(at % 65280); };
    Pool p(4);
    for (bool async : {false, true}) {
        BGZFHandle src(IOHandle::create(dir.file("src.gz").c_str(), "r"), -1);
        BGZFHandle out(IOHandle::create(dir.file("out.gz").c_str(), "w"), -1);
        if (async) {
            ASSERT_EQ(out.set_async(&p.pool, nullptr, nullptr, nullptr), 1);
        }
        std::string head = bgzf_text(150000, 26);
        ASSERT_EQ(out.write(head.data(), head.size()), ssize_t(head.size()));
        // Copies data bytes 10 up to 250000 of the source after the 150000 bytes already written.
        ASSERT_EQ(out.copy(&src, voff(10), voff(250000), nullptr), 0);
        ASSERT_EQ(out.write("tail", 4), 4);
        ASSERT_EQ(out.close(), 0);
        EXPECT_TRUE(test::read_bgzf(dir.file("out.gz")) == head + data.substr(10, 250000 - 10) + "tail") << async;
    }
}

// An inner handle that fails (or throws) at its n-th write and forwards the rest to memory.
class FailingHandle : public MallocIOHandle {
public:
    FailingHandle(int fail_at, bool throws) : fail_at_(fail_at), throws_(throws) {}
    ssize_t write(const void* src, size_t n) override {
        // The n-th call to write either throws or fails with EIO. Every other call goes to memory.
        if (++writes_ == fail_at_) {
            if (throws_) throw std::runtime_error("injected");
            error_ = EIO;
            return -1;
        }
        return MallocIOHandle::write(src, n);
    }

private:
    int writes_ = 0;
    int fail_at_;
    bool throws_;
};

TEST(BGZFAsync, FailedOrThrowingWritesFailTheStream) {
    std::string data = bgzf_text(1000000, 27);
    const std::string sync = compress(data, nullptr);
    auto sync_blocks = blocks_of(sync);
    Pool p(4);
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        // Failing the fifth inner write leaves the first four blocks in memory, which requires
        // that each block reaches the inner handle as a single write.
        auto* inner = new FailingHandle(5, throws);
        BGZFHandle h(inner, 6);
        ASSERT_EQ(h.set_async(&p.pool, nullptr, nullptr, nullptr), 1);
        bool failed = false;
        for (size_t done = 0; done < data.size() && !failed;) {
            size_t n = std::min<size_t>(data.size() - done, 300 + done % 7000);
            failed = h.flush_try(n) < 0 || h.write(data.data() + done, n) < 0;
            done += n;
        }
        // Whether the failure shows during writing or only at close, close returns -1 and the I/O
        // error bit is set.
        EXPECT_EQ(h.close(), -1);
        EXPECT_NE(h.error() & BGZFHandle::kIOError, 0);
        // Exactly the four blocks before the failed one reached the output.
        std::string out(inner->data(), inner->length());
        EXPECT_TRUE(out == sync.substr(0, size_t(sync_blocks[4].address)));
    }
}

TEST(BGZFAsync, FullOutputFailsAFlushOrTheClose) {
    Pool p(2);
    // Writes to /dev/full fail with ENOSPC. With async compression the error may surface in the
    // write or only at close.
    BGZFHandle h(IOHandle::create("/dev/full", "w"), -1);
    ASSERT_EQ(h.set_async(&p.pool, nullptr, nullptr, nullptr), 1);
    std::string data = bgzf_text(2000000, 28);
    ssize_t w = h.write(data.data(), data.size());
    int c = h.close();
    EXPECT_TRUE(w < 0 || c < 0);
    EXPECT_EQ(c, -1);
    EXPECT_STREQ(h.strerror(), strerror(ENOSPC));
}

TEST(BGZFAsync, ReadHandlesAndWorkerlessPoolsStaySynchronous) {
    thread_coop no_workers;
    BGZFHandle w(new MallocIOHandle(), -1);
    // A pool without workers cannot compress anything, so async mode is refused with 0 and the
    // writer stays synchronous.
    EXPECT_EQ(w.set_async(&no_workers, nullptr, nullptr, nullptr), 0);
    std::string data = "x";
    BGZFHandle r(new MemoryIOHandle(data.data(), data.size()), -1);
    Pool p(1);
    // A handle opened for reading is never made asynchronous, even with a working pool.
    EXPECT_EQ(r.set_async(&p.pool, nullptr, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace talvoren
