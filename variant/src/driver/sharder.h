#pragma once
// The shard scheduler: cuts the run's region pieces into shards, hands them to
// the walkers in traverse groups through one queue per walker (idle walkers
// steal from the others), collects finished shards with their results and
// releases them to the merge thread strictly in merge order (region, then
// shard number). The shard of unplaced reads ("NO_COOR") is cut first and
// merged last. Walkers whose shard lies ahead of the merge wait while too many
// finished shards or result bytes are held back.
//
// Every member is guarded by `mutex`; walkers wait on `walkerCond`, the merge
// thread on `mergerCond`.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "algo/algo.h"

namespace talvoren {

struct DriverOptions;

// Merge order: ascending (region, index) as signed integers.
struct ShardOrder {
    bool operator()(const Shard& a, const Shard& b) const {
        return a.region != b.region ? a.region < b.region : a.index < b.index;
    }
};

class ShardScheduler {
public:
    ShardScheduler(int threads, int groupLength, int groupGap, int interPolicy, int intraPolicy);
    virtual ~ShardScheduler() = default;
    ShardScheduler(const ShardScheduler&) = delete;
    ShardScheduler& operator=(const ShardScheduler&) = delete;

    // The next shard for walker `walker`; false when none is left anywhere.
    virtual bool next(Shard& out, int walker);
    // Cuts the next shard; called under `mutex` by nextGroup only.
    virtual bool nextShard(Shard& out) = 0;
    // Refills an empty queue with one traverse group; called under `mutex`.
    virtual bool nextGroup(std::vector<Shard>& queue);

    std::mutex mutex;
    std::vector<std::vector<Shard>> queues;  // one per walker; front = next to hand out
    unsigned short randState[3] = {7919, 0, 0};  // fixed seed: same steals in every run
    int threads;
    int groupLength;  // a traverse group closes once it spans this many bases
    int groupGap;     // largest distance from the group's first shard end to a further shard
    int interPolicy;  // victim queue: 0 least, 1 most, 2 random
    int intraPolicy;  // shard taken from the victim: 0 first, 1 last, 2 random
    Shard pending;    // cut but not fitting the last group; contig null: none

protected:
    // next() once the walker index is final; `mutex` held.
    bool nextLocked(Shard& out, int walker);
};

class Sharder : public ShardScheduler {
public:
    // `pieces` in merge order, each with index 0; region numbers start at 0 and
    // grow by at most 1 from one piece to the next; "NO_COOR" pieces come last.
    Sharder(const std::vector<Shard>& pieces, const DriverOptions& options);
    // Without DriverOptions (tests): the same fields, given one by one.
    Sharder(const std::vector<Shard>& pieces, int threads, uint32_t shardSize, int groupLength,
            int groupGap, int interPolicy, int intraPolicy, int capacity, int64_t memoryCapacity,
            bool countBases);
    ~Sharder() override;

    bool next(Shard& out, int walker) override;
    bool nextShard(Shard& out) override;

    // Called under `mutex` during a completion while progress reporting is on,
    // with the bases done before and after the shard and the number of finished
    // shards waiting for the merge without it (the walker's progress line).
    using ProgressHook = std::function<void(int64_t before, int64_t after, size_t queued)>;

    // A walker's completion step: takes ownership of `results` and may block in
    // the output throttle until the walker may go on.
    void complete(const Shard& shard, std::vector<Algo::Result*>&& results, long userMicros,
                  long systemMicros, const ProgressHook& progress = nullptr);

    // The merge thread's wait for the next finished shards before the cursor,
    // in merge order; false once everything has been cut, finished and taken.
    bool takeCompleted(std::vector<Shard>& shards, std::vector<std::vector<Algo::Result*>>& results);
    // The merge thread has merged one shard whose results held `bytes` bytes.
    void releaseMerged(long bytes);

    std::vector<Shard> pieces;
    uint32_t shardSize;
    int capacityHigh, capacityLow;
    int64_t totalBases = 0;
    int64_t basesDone = 0;
    int64_t outstandingBytes = 0;
    int64_t memoryHigh, memoryLow;
    int cut = -1;             // piece being cut; -1: every shard handed out
    int regularPieces = 0;    // pieces cut in the second pass (after NO_COOR); 0: none
    int pieceCount = 0;       // pieces of the current pass
    int cutRegion = -1;
    int nextIndex = 0;
    Locus cutPos = 0;
    int cursorRegion = -1;    // -1: every shard has finished
    int cursorIndex = -1;     // -1: nothing can be merged yet
    std::vector<std::pair<int, int>> regionRanges;  // per region: first shard, one past last (-1: open)
    std::map<Shard, std::vector<Algo::Result*>, ShardOrder> completed;
    std::condition_variable mergerCond;
    std::condition_variable walkerCond;
    int activeWalkers;
    int64_t userMicros = 0, systemMicros = 0;
    double startTime;
    bool countBases;  // progress reporting is on: basesDone is kept

private:
    void init(const std::vector<Shard>& pieces);
    void recordRegionStart(int region);
};

}  // namespace talvoren
