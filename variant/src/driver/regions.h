#pragma once
// The genome regions of a traversal and the pieces the Sharder cuts into
// shards. Positions are 0-based on one contig, ends exclusive; every contig
// starts at 0.

#include <map>
#include <string>
#include <vector>

#include "algo/algo_context.h"
#include "readdata/contig.h"
#include "readdata/interval.h"

namespace talvoren {

class IntervalList;

// Regions in reference order: one per contig (the last one, "NO_COOR", empty)
// without an interval list; otherwise each interval of the list clipped to its
// contig, contig by contig in `contigs` order, "NO_COOR" only when the list
// names it. Contigs of the list missing from `contigs` are reported as
// "Unknown contig %s, ignored" in name order. Region contigs point at the
// names of `contigs`.
std::vector<Interval> buildRegions(const std::vector<Contig>& contigs, const IntervalList* intervals);

// The pieces handed to the Sharder, each pointing at its region in `regions`
// (which must outlive them). Traversal mode: one piece per region. Sharded
// traversal: the overlaps of the regions with the requested shards, which must
// form one stretch of the genome; on a break prints "Discontinuity between
// shard %s and %s" and returns false. Region numbers of the pieces follow each
// other without a gap: a region that yields no piece takes no number.
bool buildPieces(int mode, const std::vector<Interval>& regions, const std::vector<Contig>& contigs,
                 const std::map<std::string, std::vector<Interval>>& shards, std::vector<Shard>& pieces);

// Bases covered by the pieces: end - start over the pieces with start < end;
// in sharded traversal a "NO_COOR" piece adds nothing.
int64_t pieceBases(int mode, const std::vector<Shard>& pieces);

}  // namespace talvoren
