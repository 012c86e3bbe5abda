/*
 * Builds the traversal's regions from the reference contigs and an optional interval list, then
 * the pieces handed to the Sharder: one per region, or in sharded traversal the overlaps of each
 * region with the merged --shard request once that request is shown to be one unbroken stretch.
 * pieceBases sums the pieces' lengths.
 */
#include "driver/regions.h"

#include <cstdio>
#include <cstring>

#include "base/plain_message.h"
#include "readdata/interval_list.h"

namespace talvoren {

namespace {

bool is_no_coor(const char* name) { return strcmp(name, kNoCoor) == 0; }

}  // namespace

std::vector<Interval> buildRegions(const std::vector<Contig>& contigs, const IntervalList* intervals) {
    std::vector<Interval> regions;
    if (!intervals) {
        for (const Contig& c : contigs) regions.push_back({c.name, 0, is_no_coor(c.name) ? 0 : c.length});
        return regions;
    }
    std::map<std::string, std::vector<Interval>> byContig;
    intervals->toMap(byContig);
    for (const Contig& c : contigs) {
        auto it = byContig.find(c.name);
        if (it == byContig.end()) continue;
        const uint32_t length = is_no_coor(c.name) ? 0 : c.length;
        for (const Interval& iv : it->second)
            regions.push_back({c.name, iv.start, iv.end < length ? iv.end : length});
    }
    for (const auto& entry : byContig) {
        bool known = false;
        for (const Contig& c : contigs) known = known || entry.first == c.name;
        if (!known) TV_PRINT_AS_IS(stderr, "Unknown contig %s, ignored\n", entry.first.c_str());
    }
    return regions;
}

bool buildPieces(int mode, const std::vector<Interval>& regions, const std::vector<Contig>& contigs,
                 const std::map<std::string, std::vector<Interval>>& shards, std::vector<Shard>& pieces) {
    pieces.clear();
    auto add = [&](const Interval& region, int regionIndex, Locus start, Locus end) {
        Shard piece;
        piece.contig = region.contig;
        piece.start = start;
        piece.end = end;
        piece.region = regionIndex;
        piece.index = 0;
        piece.interval = &region;
        pieces.push_back(piece);
    };
    if (mode != kModeShardedTraversal) {
        for (size_t r = 0; r < regions.size(); ++r)
            add(regions[r], static_cast<int>(r), regions[r].start, regions[r].end);
        return true;
    }

    // A copy is merged so touching or overlapping requests on one contig become a single interval;
    // the caller's map is left as given.
    std::map<std::string, std::vector<Interval>> wanted = shards;
    mergeIntervalMap(wanted);
    // The requested shards must form one stretch of the genome.
    const Interval* previous = nullptr;
    size_t previousContig = 0;
    for (size_t c = 0; c < contigs.size(); ++c) {
        auto it = wanted.find(contigs[c].name);
        if (it == wanted.end()) continue;
        const std::vector<Interval>& list = it->second;
        const Interval* broken[2] = {nullptr, nullptr};
        // After merging, two intervals on one contig mean a gap, e.g. [0,100) and [200,300).
        if (list.size() > 1) {
            broken[0] = &list[0];
            broken[1] = &list[1];
        } else if (previous) {
            const uint32_t previousLength = is_no_coor(contigs[previousContig].name) ? 0 : contigs[previousContig].length;
            // Across contigs the stretch continues only if this contig directly follows the
            // previous one in `contigs`, the previous shard reaches that contig's end, and this
            // one starts at 0: after a contig of length 1000, [500,1000) then [0,300) passes,
            // [500,900) then [0,300) fails.
            if (c != previousContig + 1 || previous->end < previousLength || list[0].start != 0) {
                broken[0] = previous;
                broken[1] = &list[0];
            }
        }
        if (broken[0]) {
            TV_PRINT_AS_IS(stderr, "Discontinuity between shard %s and %s\n", broken[0]->toString().c_str(),
                           broken[1]->toString().c_str());
            return false;
        }
        previous = &list[0];
        previousContig = c;
    }

    // Region numbers of the pieces close up over regions without a piece, so
    // the merge cursor never waits for a region that has no shard.
    int number = -1, lastRegion = -1;
    for (size_t r = 0; r < regions.size(); ++r) {
        const Interval& region = regions[r];
        auto it = wanted.find(region.contig);
        if (it == wanted.end()) continue;
        for (const Interval& s : it->second) {
            const Locus start = s.start > region.start ? s.start : region.start;
            const Locus end = s.end < region.end ? s.end : region.end;
            // A "NO_COOR" overlap is kept although empty, so its shard is still cut.
            if (!is_no_coor(region.contig) && start >= end) continue;
            if (static_cast<int>(r) != lastRegion) {
                // The first region with a piece keeps its own index and later ones count up from
                // it: regions 0 to 4 with pieces only in 2 and 4 get numbers 2 and 3.
                number = number < 0 ? static_cast<int>(r) : number + 1;
                lastRegion = static_cast<int>(r);
            }
            add(region, number, start, end);
        }
    }
    return true;
}

int64_t pieceBases(int mode, const std::vector<Shard>& pieces) {
    int64_t bases = 0;
    for (const Shard& p : pieces) {
        if (mode == kModeShardedTraversal && is_no_coor(p.contig)) continue;
        if (p.start < p.end) bases += p.end - p.start;
    }
    return bases;
}

}  // namespace talvoren
