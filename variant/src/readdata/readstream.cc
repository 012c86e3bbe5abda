/*
 * Merges several BAM record streams into one ordered stream and prefetches records in the
 * background. BamStream reads one file. AggregateReadStream keeps one FetchState per sub-stream,
 * each holding that sub-stream's next record, in a queue ordered by a comparator, and hands out
 * the top record on each read. AsyncReadStream fills spare BamBuffers from an inner stream, on a
 * pool task or inline, while the reader drains the current buffer. HierarchicalReadStream stacks
 * these into a tree: per-group merges with prefetch, an optional second merge level, and a root
 * merge. Records pass between layers by swapping bam1_t contents, so data blocks are reused.
 */
#include "readdata/readstream.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>

#include "base/check.h"
#include "base/coop/thread_coop.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/BamHandle.h"
#include "readdata/bam_aux.h"
#include "readdata/bam_text.h"
#include "readdata/read_file_header.h"
#include "readdata/readdata_switches.h"

namespace talvoren {

namespace {

// The tag name used by BamTagLess. It is file-scope and shared by every comparator instance, so
// setTag affects every tag-ordered merge.
char tagName[3] = {0, 0, 0};

// A null pool counts as zero workers, which makes AsyncReadStream fetch inline.
int poolWorkers(thread_coop* pool) {
    if (!pool) return 0;
    std::lock_guard<std::mutex> lock(pool->mutex);
    return int(pool->workers.size());
}

// quick_exit skips static destructors and atexit handlers, so a failure inside a pool task ends
// the process without unwinding.
[[noreturn]] void endProcess(const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::fflush(stderr);
    std::quick_exit(-1);
}

}  // namespace

// ---- ReadStream and its fetch state ----

ReadStream::~ReadStream() = default;

int ReadStream::read(bam1_t*& rec) {
    int input;
    return read(rec, input);
}

// Primes the state with the sub-stream's first record. An empty stream leaves rec null, and the
// aggregate keeps such a state out of its queue.
ReadStream::FetchState::FetchState(ReadStream* s) : stream(s) {
    if (!fetch()) clear();
}

ReadStream::FetchState::~FetchState() { bam_destroy1(rec); }

void ReadStream::FetchState::clear() {
    bam_destroy1(rec);
    rec = nullptr;
    stream = nullptr;
}

// -2 is the input index reported when the stream sets none. rec is reused from call to call, so
// each read overwrites the previous record in place.
bool ReadStream::FetchState::fetch() {
    if (!stream) return false;
    int in = -2;
    const bool got = stream->read(rec, in) != 0;
    input = in;
    return got;
}

// Once cleared, the stream is null, so later calls do nothing and an exhausted state stays
// exhausted.
void ReadStream::FetchState::next() {
    if (stream && !fetch()) clear();
}

// ---- comparators ----

BamLess::~BamLess() = default;

// The comparison is inverted (> 0), so a queue whose top is its greatest element yields the lowest
// coordinate first.
bool BamCoordLess::operator()(bam1_t* const& a, bam1_t* const& b) const {
    return bam_compare(a, b, 2, nullptr, nullptr, false, 0) > 0;
}

// When the names are equal, the record with the smaller mate bits (0xC0) compares as less; for
// example, read 1 (0x40) is less than read 2 (0x80).
bool BamQnameLess::operator()(bam1_t* const& a, bam1_t* const& b) const {
    const int c = std::strcmp(bam1_qname(a), bam1_qname(b));
    if (c != 0) return c > 0;
    return (a->core.flag & 0xC0) < (b->core.flag & 0xC0);
}

// Orders by ascending name. When the names are equal, the result is true exactly when a is flagged
// READ1.
bool readNameLess(const bam1_t* a, const bam1_t* b) {
    const int c = std::strcmp(bam1_qname(a), bam1_qname(b));
    if (c != 0) return c < 0;
    return (a->core.flag & BAM_FREAD1) != 0;
}

void BamTagLess::setTag(const char tag[2]) {
    tagName[0] = tag[0];
    tagName[1] = tag[1];
}

const char* BamTagLess::tag() { return tagName; }

// A tagged record compares less than an untagged one. When both are tagged, the greater value (c >
// 0) compares less. Equal values, and pairs that both lack the tag, fall back to the negated name
// order.
bool BamTagLess::operator()(bam1_t* const& a, bam1_t* const& b) const {
    // Without a tag name every record lacks the tag.
    const uint8_t* ta = tagName[0] ? bam_aux_get(a, tagName) : nullptr;
    const uint8_t* tb = tagName[0] ? bam_aux_get(b, tagName) : nullptr;
    if (ta && !tb) return true;
    if (tb && !ta) return false;
    if (ta) {
        const int c = bam_aux_value_cmp(ta, tb);
        if (c != 0) return c > 0;
    }
    return !readNameLess(a, b);
}

// ---- BamStream ----

int BamStream::readHeader() { return handle->readHeader(); }

const bam_header_t* BamStream::getHeader() { return handle->header; }

// Every record is reported with this stream's fixed input index. A negative result throws with the
// file position, and zero means end of stream.
int BamStream::read(bam1_t*& rec, int& in) {
    in = input;
    const int r = handle->bam_read1(rec);
    if (r < 0)
        throw RuntimeError(TV_FORMAT_ERR("Failed to read %s: %s off %ld\n", handle->path.c_str(), handle->errmsg(),
                                         long(handle->tell())));
    if (r == 0) return 0;
    bam_strip_pg(rec);
    return 1;
}

// ---- AggregateReadStream ----

template <class L>
AggregateReadStream<L>::AggregateReadStream(ReadFileHeader* h, const std::vector<ReadStream*>& subs, int b)
    : header(h), streams(subs), borrowed(b), queue(std::make_shared<Queue>()) {
    // remapCount counts the sub-streams whose own header lists a different number of contigs than
    // the merged header; any non-zero count makes read remap target ids.
    for (ReadStream* s : streams) {
        states.push_back(new FetchState(s));
        const bam_header_t* own = s->getHeader();
        if (own && header && own->target_count != int(header->contigs.size())) ++remapCount;
    }
    // Only states that hold a first record enter the queue.
    iters.assign(states.begin(), states.end());
    for (iterator it : iters)
        if (it->rec) queue->push(it);
}

template <class L>
AggregateReadStream<L>::~AggregateReadStream() {
    // Sub-streams are deleted only when not borrowed; the upper levels of HierarchicalReadStream
    // pass 1 because their sub-streams are owned by the hierarchy. The states are freed here in
    // every case.
    if (!borrowed)
        for (ReadStream* s : streams) delete s;
    for (FetchState* st : states) delete st;
}

template <class L>
void AggregateReadStream<L>::close() {
    for (ReadStream* s : streams) s->close();
}

template <class L>
int AggregateReadStream<L>::read(bam1_t*& rec, int& input) {
    if (queue->empty()) return 0;
    if (!rec) rec = bam_init1();
    iterator top = queue->top();
    queue->pop();
    input = top->input;
    // The caller takes the record; the state keeps the caller's old block.
    std::swap(*rec, *top->rec);
    // The refetch fills the caller's old block now held by the state. The state goes back into the
    // queue only if the refetch found a record.
    top->next();
    if (top->rec) queue->push(top);
    // This runs after input is set, because the remap is given the record's input index.
    if (remapCount) header->remapTids(rec, input);
    return 1;
}

template <class L>
int AggregateReadStream<L>::nextInput() {
    // -2 means no further input, the same value FetchState reports when no index was set.
    return queue->empty() ? -2 : queue->top()->input;
}

// ---- AsyncReadStream ----

// One queued fetch. Whoever moves state from 0 first runs it: the pool task,
// or a reader that needs it and would otherwise wait.
struct AsyncReadStream::Fetch {
    std::atomic<int> state{0};  // 0 queued, 1 taken, 2 cancelled
    std::future<void> done;     // of the pool task
    std::exception_ptr error;   // a failure other than Exception
};

// Each buffer holds up to cap records and their input indices. Slot blocks are kept across refills
// and freed only when the buffer is destroyed.
AsyncReadStream::BamBuffer::BamBuffer(int cap)
    : capacity(cap), records(size_t(cap)), inputs(size_t(cap)) {}

AsyncReadStream::BamBuffer::~BamBuffer() {
    for (bam1_t& r : records) std::free(r.data);
}

// A pool with no workers is treated as none, so fetches then run inline. Two buffers let one fill
// while the other drains, and the first fetch starts at construction.
AsyncReadStream::AsyncReadStream(ReadStream* in, thread_coop* p, int capacity)
    : pool(poolWorkers(p) > 0 ? p : nullptr), inner(in) {
    free.push_back(new BamBuffer(capacity));
    free.push_back(new BamBuffer(capacity));
    startFetch();
}

AsyncReadStream::~AsyncReadStream() {
    // The pending fetch is cancelled or awaited before any buffer is freed, because a running
    // fetch writes into the buffers. Unread data is expected only after close.
    cancelPending(false);
    for (BamBuffer* b : free) delete b;
    TV_ASSERT(closing || data.empty());
    for (BamBuffer* b : data) delete b;
    delete current;
}

int AsyncReadStream::readHeader() { return inner->readHeader(); }

const bam_header_t* AsyncReadStream::getHeader() { return inner->getHeader(); }

// An Exception ends the process. Any other exception is stored on the Fetch for the reader to
// rethrow, or propagates directly when the fetch ran inline (f is null).
void AsyncReadStream::runFetch(Fetch* f) {
    try {
        fetch();
    } catch (const Exception& e) {
        endProcess(e);
    } catch (...) {
        if (!f) throw;
        f->error = std::current_exception();
    }
}

void AsyncReadStream::startFetch() {
    // At most one fetch is pending, so the previous fetch is completed before a new one is queued.
    waitPending();
    if (!pool) {
        runFetch(nullptr);
        return;
    }
    auto f = std::make_shared<Fetch>();
    // The task touches the stream only when it wins the fetch, so a stream
    // that ran or cancelled it may be gone by the time the task runs.
    f->done = pool->submit([this, f] {
        int queued = 0;
        // Only one party can win the exchange from 0 to 1, so the fetch runs at most once. The
        // captured shared_ptr keeps the Fetch alive for the task.
        if (f->state.compare_exchange_strong(queued, 1)) runFetch(f.get());
    });
    pending = std::move(f);
}

void AsyncReadStream::waitPending() {
    if (!pending) return;
    std::shared_ptr<Fetch> f = std::move(pending);
    int queued = 0;
    // If the task has not started yet, the reader runs the fetch itself. Otherwise it calls
    // pool->run(0) and then waits on the task's future.
    if (f->state.compare_exchange_strong(queued, 1)) {
        runFetch(f.get());
    } else {
        pool->run(0);
        f->done.wait();
    }
    if (f->error) std::rethrow_exception(f->error);
}

void AsyncReadStream::cancelPending(bool rethrow) {
    if (!pending) return;
    std::shared_ptr<Fetch> f = std::move(pending);
    int queued = 0;
    // Winning the exchange to 2 means the task will skip the fetch. Otherwise the fetch is running
    // or done and must be awaited. Errors are rethrown only on request, which the destructor never
    // makes.
    if (f->state.compare_exchange_strong(queued, 2)) return;
    f->done.wait();
    if (rethrow && f->error) std::rethrow_exception(f->error);
}

void AsyncReadStream::fetch() {
    std::deque<BamBuffer*> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Takes all free buffers under the lock and fills them without it. Each filled buffer is
        // published as soon as it is done, so the reader can start on it.
        taken.swap(free);
    }
    for (size_t k = 0; k < taken.size(); ++k) {
        BamBuffer* buf = taken[k];
        buf->count = 0;
        buf->pos = 0;
        buf->bytes = 0;
        while (buf->bytes < buf->budget && buf->count < buf->capacity) {
            bam1_t* slot = &buf->records[size_t(buf->count)];
            int in = -2;
            if (!inner->read(slot, in)) {
                // The slots left unused give their blocks back.
                for (int j = buf->count; j < buf->capacity && buf->records[size_t(j)].data; ++j) {
                    bam1_t& r = buf->records[size_t(j)];
                    std::free(r.data);
                    r.data = nullptr;
                    r.m_data = 0;
                }
                break;
            }
            // A block left large by an unusually long record is cut back to
            // the smallest power of two that holds this one.
            if (slot->m_data > std::max(1023, 2 * slot->data_len)) {
                int32_t size = 1;
                while (size < slot->data_len) size <<= 1;
                if (void* smaller = std::realloc(slot->data, size_t(size))) {
                    slot->data = static_cast<uint8_t*>(smaller);
                    slot->m_data = size;
                }
            }
            buf->inputs[size_t(buf->count)] = in;
            ++buf->count;
            buf->bytes += slot->data_len + 32;
        }
        // A buffer that stops short of both limits means the inner stream ran out.
        const bool ended = buf->count < buf->capacity && buf->bytes < buf->budget;
        // An empty buffer is deleted instead of published, so data never holds an empty buffer.
        if (buf->count == 0) {
            delete buf;
            buf = nullptr;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (buf) data.push_back(buf);
        eof = ended;
        // On end or close, the rest of the taken buffers are deleted rather than returned to free.
        if (eof || closing) {
            for (size_t j = k + 1; j < taken.size(); ++j) delete taken[j];
            return;
        }
    }
}

// Swaps each record out of the current buffer and leaves the caller's old block in that slot for
// the next fill. A drained buffer goes back to free. The reader waits for the pending fetch only
// when no filled buffer is queued.
int AsyncReadStream::read(bam1_t*& rec, int& input) {
    for (;;) {
        if (current && current->pos < current->count) {
            if (!rec) rec = bam_init1();
            const size_t at = size_t(current->pos++);
            std::swap(*rec, current->records[at]);
            input = current->inputs[at];
            return 1;
        }
        bool wait;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (current) free.push_back(current);
            current = nullptr;
            wait = pending && data.empty();
        }
        if (wait) waitPending();
        bool refill;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (data.empty() || closing) return 0;
            current = data.front();
            data.pop_front();
            current->pos = 0;
            refill = data.empty() && !eof;
        }
        // The refill starts as the last queued buffer is taken, so fetching overlaps with draining
        // that buffer.
        if (refill) startFetch();
    }
}

void AsyncReadStream::close() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // closing is set under the lock first, so a running fetch stops after its current buffer
        // and read returns 0.
        closing = true;
    }
    // Only then is the inner stream closed: no fetch of ours reads it any more.
    cancelPending(true);
    inner->close();
}

// ---- HierarchicalReadStream ----

ReadStreamShape readStreamShape(const char* rsGrp, int workers) {
    // By default there is one group per pool worker, at least one. rs_grp "G" sets the group
    // count, and "G/F" also sets the fan; for example, "8/2" gives 8 groups under 2 fan merges.
    // Non-numeric text parses as 0 and is raised to 1 group.
    ReadStreamShape shape;
    shape.groups = std::max(1, workers);
    if (rsGrp) {
        shape.groups = int(std::max(1L, std::strtol(rsGrp, nullptr, 10)));
        if (const char* slash = std::strchr(rsGrp, '/')) shape.fan = int(std::strtol(slash + 1, nullptr, 10));
    }
    return shape;
}

// The shape comes from the rs_grp switch and the pool's worker count.
template <class L>
HierarchicalReadStream<L>::HierarchicalReadStream(ReadFileHeader* header, std::vector<BAMHandle*>& inputs,
                                                  thread_coop* pool)
    : HierarchicalReadStream(header, inputs, pool, readStreamShape(rs_grp(), poolWorkers(pool))) {}

template <class L>
HierarchicalReadStream<L>::HierarchicalReadStream(ReadFileHeader* header, std::vector<BAMHandle*>& inputs,
                                                  thread_coop* pool, const ReadStreamShape& shape) {
    const int n = int(inputs.size());
    const int groups = std::max(1, shape.groups);
    // Ceiling division: 10 inputs in 6 groups gives size 2, so five groups of 2 are built and the
    // sixth, starting at 10, is skipped.
    const int size = n > 0 ? (n - 1) / groups + 1 : 1;
    for (int g = 0; g < groups; ++g) {
        const int lo = g * size, hi = std::min(n, (g + 1) * size);
        if (lo >= hi) continue;
        std::vector<ReadStream*> subs;
        // Each BamStream carries its position i among all inputs, and that index is reported as
        // the input of each of its records.
        for (int i = lo; i < hi; ++i) subs.push_back(new BamStream(inputs[size_t(i)], i));
        // Group merges own their BamStreams (borrowed is 0).
        groupAggregates.push_back(new AggregateReadStream<L>(header, subs, 0));
        top.push_back(new AsyncReadStream(groupAggregates.back(), pool, shape.bufferRecords));
    }
    const int m = int(top.size());
    // The second level is built only when it actually merges: a fan of at least 2 and fewer than
    // the number of group streams.
    if (shape.fan >= 2 && shape.fan < m) {
        const int size2 = (m - 1) / shape.fan + 1;
        std::vector<ReadStream*> next;
        for (int j = 0; j < shape.fan; ++j) {
            const int lo = j * size2, hi = std::min(m, (j + 1) * size2);
            if (lo >= hi) continue;
            std::vector<ReadStream*> subs(top.begin() + lo, top.begin() + hi);
            fanAggregates.push_back(new AggregateReadStream<L>(header, subs, 1));
            next.push_back(new AsyncReadStream(fanAggregates.back(), pool, shape.bufferRecords));
        }
        // The group-level async streams move to lower, which this object deletes; the fan merges
        // only borrow them.
        lower.swap(top);
        top.swap(next);
    }
    // The root borrows top, so this destructor deletes every level itself.
    root = new AggregateReadStream<L>(header, top, 1);
}

template <class L>
HierarchicalReadStream<L>::~HierarchicalReadStream() {
    // No fetch may run while the tree is taken apart.
    try {
        // Closing the root closes every async stream beneath it, which cancels or awaits its
        // fetch. Exceptions other than Exception are dropped so that the teardown finishes.
        root->close();
    } catch (const Exception& e) {
        endProcess(e);
    } catch (...) {
    }
    for (ReadStream* s : lower) delete s;
    for (auto* a : fanAggregates) delete a;
    for (ReadStream* s : top) delete s;
    for (auto* a : groupAggregates) delete a;
    delete root;
}

// Explicit instantiations for the three comparators, since the template members are defined only
// in this file.
template class AggregateReadStream<BamCoordLess>;
template class AggregateReadStream<BamQnameLess>;
template class AggregateReadStream<BamTagLess>;
template class HierarchicalReadStream<BamCoordLess>;
template class HierarchicalReadStream<BamQnameLess>;
template class HierarchicalReadStream<BamTagLess>;

}  // namespace talvoren
