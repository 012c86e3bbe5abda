/*
 * Merge-thread body: takes each batch of shards the Sharder releases in merge order, gives every
 * non-null result to the algo at the same position, and reports the bytes merged so walkers
 * stalled on memory can resume.
 */
#include "driver/merger.h"

#include <cstdio>
#include <cstdlib>

#include "algo/algo.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "driver/sharder.h"

namespace talvoren {

void Merger::run() {
    // Tasks queued while merging (compression of outputs) go before the walkers' work.
    thread_coop::prioritize();
    try {
        (*this)();
    } catch (const Exception& e) {
        fprintf(stderr, "%s\n", e.what());
        fflush(stderr);
        quick_exit(-1);
    }
}

void Merger::operator()() {
    std::vector<Shard> shards;
    std::vector<std::vector<Algo::Result*>> results;
    while (sharder->takeCompleted(shards, results)) {
        for (size_t s = 0; s < shards.size(); ++s) {
            long bytes = 0;
            std::vector<Algo::Result*>& slots = results[s];
            for (size_t a = 0; a < algos.size() && a < slots.size(); ++a) {
                Algo::Result* result = slots[a];
                if (!result) continue;
                slots[a] = nullptr;
                bytes += static_cast<long>(result->size());  // read before merge takes it
                algos[a]->merge(shards[s], result);
            }
            // Reported per shard rather than per batch, so stalled walkers are woken as early as
            // possible.
            sharder->releaseMerged(bytes);
        }
    }
}

}  // namespace talvoren
