/*
 * Cuts the pieces into shards, hands them to walker threads and releases their results to the
 * merge thread in region and index order. ShardScheduler gives each walker a queue refilled with a
 * group of neighbouring shards and lets a walker with nothing left steal from another queue.
 * Sharder numbers shards with one rising index, records each region's index range and keeps
 * finished results in `completed`, while a merge cursor moves over shards finished without a gap;
 * takeCompleted hands over everything before it. Walkers far ahead stall in complete until
 * releaseMerged drops below 80% of both limits, all under one mutex.
 */
#include "driver/sharder.h"

#include <stdlib.h>

#include <cstring>

#include "base/process_probe.h"
#include "driver/driver_options.h"
#include "readdata/interval.h"

namespace talvoren {

namespace {

bool is_no_coor(const char* contig) { return contig && strcmp(contig, kNoCoor) == 0; }

}  // namespace

ShardScheduler::ShardScheduler(int threads, int groupLength, int groupGap, int interPolicy,
                               int intraPolicy)
    : queues(threads > 0 ? threads : 1),
      threads(threads > 0 ? threads : 1),
      groupLength(groupLength),
      groupGap(groupGap),
      interPolicy(interPolicy),
      intraPolicy(intraPolicy) {}

bool ShardScheduler::next(Shard& out, int walker) {
    std::lock_guard<std::mutex> lock(mutex);
    return nextLocked(out, walker);
}

bool ShardScheduler::nextLocked(Shard& out, int walker) {
    if (walker < 0 || walker >= threads) {
        // The queue whose front shard comes first in cutting order.
        walker = 0;
        int best = -1;
        for (int q = 0; q < threads; ++q) {
            if (queues[q].empty()) continue;
            if (best < 0 || queues[q].front().index < best) {
                best = queues[q].front().index;
                walker = q;
            }
        }
    }
    std::vector<Shard>& own = queues[walker];
    // The own queue is refilled only when empty, so new groups are cut as walkers run dry.
    if (own.empty()) nextGroup(own);
    if (!own.empty()) {
        out = own.front();
        own.erase(own.begin());
        return true;
    }

    // Steal.
    int victim = -1;
    // Policy 0 picks the shortest non-empty queue, 1 the longest, any other value a random one;
    // intraPolicy 0 then takes its front, 1 its back, 2 a random shard.
    if (interPolicy == 0) {
        for (int q = 0; q < threads; ++q)
            if (!queues[q].empty() && (victim < 0 || queues[q].size() < queues[victim].size())) victim = q;
    } else if (interPolicy == 1) {
        for (int q = 0; q < threads; ++q)
            if (!queues[q].empty() && (victim < 0 || queues[q].size() > queues[victim].size())) victim = q;
    } else {
        std::vector<int> candidates;
        for (int q = 0; q < threads; ++q)
            if (!queues[q].empty()) candidates.push_back(q);
        if (!candidates.empty())
            victim = candidates[static_cast<size_t>(nrand48(randState)) % candidates.size()];
    }
    if (victim < 0) return false;
    std::vector<Shard>& from = queues[victim];
    size_t at = 0;
    if (intraPolicy == 1) at = from.size() - 1;
    else if (intraPolicy == 2) at = static_cast<size_t>(nrand48(randState)) % from.size();
    out = from[at];
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

bool ShardScheduler::nextGroup(std::vector<Shard>& queue) {
    queue.clear();
    Shard shard;
    // The shard that ended the previous group opens this one, so none is lost.
    if (pending.contig) {
        shard = pending;
        pending = Shard();
    } else if (!nextShard(shard)) {
        return false;
    }
    const char* contig = nullptr;
    Locus groupStart = 0, firstEnd = 0;
    int64_t length = 0;
    for (;;) {
        if (queue.empty()) {
            queue.push_back(shard);
            contig = shard.contig;
            groupStart = shard.start;
            firstEnd = shard.end;
            length = static_cast<int64_t>(shard.end) - shard.start;
        } else if (shard.contig == contig &&
                   static_cast<int32_t>(shard.start - firstEnd) <= groupGap) {
            // A shard joins on the same contig pointer (pieces of a contig share their region's
            // name) when it starts at most groupGap after the end of the group's first shard; the
            // gap is signed 32-bit, so an earlier start counts as negative.
            queue.push_back(shard);
            length = static_cast<int64_t>(shard.end) - groupStart;
        } else {
            pending = shard;
            break;
        }
        // A group closes once it spans groupLength bases or after a "NO_COOR" shard; with
        // shardSize 1000000 and groupLength 1 every group is one shard.
        if (length >= groupLength || is_no_coor(queue.back().contig)) break;
        if (!nextShard(shard)) break;
    }
    return !queue.empty();
}

Sharder::Sharder(const std::vector<Shard>& pieces, const DriverOptions& o)
    : Sharder(pieces, o.threads, o.shardSize, o.traverseGroupRefLen, o.traverseGroupRefGap,
              o.interStealPolicy, o.intraStealPolicy, o.schedulerCapacity, o.schedulerMemoryCapacity,
              progressLevel != 0) {}

// The low marks are 80% of the high ones: capacity 1000000 gives 800000, 6442450944 bytes give
// 5153960755.
Sharder::Sharder(const std::vector<Shard>& pieces, int threads, uint32_t shardSize, int groupLength,
                 int groupGap, int interPolicy, int intraPolicy, int capacity, int64_t memoryCapacity,
                 bool countBases)
    : ShardScheduler(threads, groupLength, groupGap, interPolicy, intraPolicy),
      shardSize(shardSize > 0 ? shardSize : 1),
      capacityHigh(capacity),
      capacityLow(static_cast<int>(0.8 * capacity)),
      memoryHigh(memoryCapacity),
      memoryLow(static_cast<int64_t>(0.8 * static_cast<double>(memoryCapacity))),
      activeWalkers(ShardScheduler::threads),
      startTime(wall_time()),
      countBases(countBases) {
    init(pieces);
}

Sharder::~Sharder() {
    for (auto& entry : completed)
        for (Algo::Result* r : entry.second) delete r;
}

void Sharder::init(const std::vector<Shard>& in) {
    pieces = in;
    for (const Shard& p : pieces)
        if (p.start < p.end) totalBases += p.end - p.start;
    if (pieces.empty()) {
        cut = -1;
        cutRegion = -1;
        cursorRegion = -1;
        cutPos = 0;
        return;
    }
    int unplaced = 0;
    // When both kinds exist, the trailing "NO_COOR" pieces are cut first, and cursorIndex -1 holds
    // back merging and stalling until the regular pieces start.
    for (size_t i = pieces.size(); i > 0 && is_no_coor(pieces[i - 1].contig); --i) ++unplaced;
    const int regular = static_cast<int>(pieces.size()) - unplaced;
    if (unplaced == 0 || regular == 0) {
        cut = 0;
        regularPieces = 0;
        cursorIndex = 0;
    } else {
        cut = regular;  // the unplaced reads are cut first
        regularPieces = regular;
        cursorIndex = -1;
    }
    pieceCount = static_cast<int>(pieces.size());
    cutPos = pieces[cut].start;
    cutRegion = pieces[cut].region;
    cursorRegion = pieces.front().region;
    // One half-open index range per region number up to the last piece's; second stays -1 while
    // the region is still being cut.
    regionRanges.assign(static_cast<size_t>(pieces.back().region) + 1, {0, -1});
    nextIndex = 0;
}

void Sharder::recordRegionStart(int region) {
    if (region == cutRegion) return;
    // The old range closes at the index where the new one opens, so consecutive ranges touch.
    regionRanges[cutRegion].second = nextIndex;
    cutRegion = region;
    regionRanges[cutRegion].first = nextIndex;
}

bool Sharder::next(Shard& out, int walker) {
    std::lock_guard<std::mutex> lock(mutex);
    // With at most one walker not stalled, the queued shard with the lowest index is taken, so
    // work goes toward the merge cursor.
    if (activeWalkers <= 1) walker = -1;
    return nextLocked(out, walker);
}

bool Sharder::nextShard(Shard& out) {
    if (cut < 0) return false;
    const Shard& piece = pieces[cut];
    out = piece;
    // Example: piece [0,2500000) with shardSize 1000000 yields [0,1000000), [1000000,2000000),
    // [2000000,2500000); an empty "NO_COOR" piece yields one shard [0,0).
    out.start = cutPos;
    out.end = cutPos + shardSize;
    out.index = nextIndex++;
    cutPos += shardSize;
    // The sum may wrap near the top of the 32-bit range: a wrapped position is
    // below the start and ends the piece as well.
    if (cutPos < piece.end && cutPos > out.start) return true;

    out.end = piece.end;
    ++cut;
    if (cut < pieceCount) {
        cutPos = pieces[cut].start;
        recordRegionStart(pieces[cut].region);
        return true;
    }
    if (regularPieces > 0) {
        // The unplaced reads are done; the regular pieces follow and the merge starts.
        pieceCount = regularPieces;
        cut = 0;
        regularPieces = 0;
        cutPos = pieces[0].start;
        recordRegionStart(pieces[0].region);
        cursorRegion = cutRegion;
        cursorIndex = regionRanges[cutRegion].first;
        return true;
    }
    // The merge thread is woken so takeCompleted can see that cutting has ended.
    regionRanges[cutRegion].second = nextIndex;
    cut = -1;
    mergerCond.notify_one();
    return true;
}

void Sharder::complete(const Shard& shard, std::vector<Algo::Result*>&& results, long user,
                       long system, const ProgressHook& progress) {
    std::unique_lock<std::mutex> lock(mutex);
    --activeWalkers;
    for (Algo::Result* r : results)
        if (r) outstandingBytes += r->size();
    userMicros += user;
    systemMicros += system;
    if (countBases) {
        const int64_t before = basesDone;
        if (shard.start < shard.end) basesDone += shard.end - shard.start;
        if (progress) progress(before, basesDone, completed.size());
    }
    auto it = completed.emplace(shard, std::move(results)).first;

    // Only the awaited shard moves the cursor: past it and every finished shard that follows,
    // crossing regions at range ends, to -1 after the last region; at index 3 with 4 and 5 done it
    // moves to 6.
    if (cursorRegion == shard.region && cursorIndex == shard.index) {
        for (;;) {
            ++cursorIndex;
            if (cursorIndex == regionRanges[cursorRegion].second) {
                ++cursorRegion;
                if (cursorRegion >= static_cast<int>(regionRanges.size())) {
                    cursorRegion = -1;
                    break;
                }
                cursorIndex = regionRanges[cursorRegion].first;
            }
            ++it;
            if (it == completed.end() || it->first.region != cursorRegion ||
                it->first.index != cursorIndex)
                break;
        }
        mergerCond.notify_one();
    }

    if (activeWalkers == 0) {
        // Every other walker is inside this step: this one must go on.
        activeWalkers = 1;
        return;
    }
    // The walker stalls only while its shard is ahead of the cursor and a high mark is exceeded;
    // never while cursorIndex is -1.
    while (shard.index > cursorIndex) {
        if (cursorIndex < 0) break;
        if (completed.size() <= static_cast<size_t>(capacityHigh) && outstandingBytes <= memoryHigh)
            break;
        walkerCond.wait(lock);
        if (activeWalkers == 0) {
            activeWalkers = 1;
            return;
        }
    }
    ++activeWalkers;
}

bool Sharder::takeCompleted(std::vector<Shard>& shards,
                            std::vector<std::vector<Algo::Result*>>& results) {
    shards.clear();
    results.clear();
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        auto it = completed.begin();
        while (it != completed.end() &&
               (cursorRegion < 0 || it->first.region < cursorRegion ||
                (it->first.region == cursorRegion && it->first.index < cursorIndex))) {
            shards.push_back(it->first);
            results.push_back(std::move(it->second));
            it = completed.erase(it);
        }
        if (!shards.empty()) return true;
        // Ends only once cutting is over, the cursor has passed the end and nothing remains.
        if (cut < 0 && cursorRegion < 0) return false;
        mergerCond.wait(lock);
    }
}

void Sharder::releaseMerged(long bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    outstandingBytes -= bytes;
    // Waking waits for both low marks, leaving a margin before walkers can stall again.
    if (completed.size() <= static_cast<size_t>(capacityLow) && outstandingBytes <= memoryLow)
        walkerCond.notify_all();
}

}  // namespace talvoren
