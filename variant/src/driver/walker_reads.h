#pragma once
// The walker's narrow view of its thread's region read cache: the only place
// where the traversal touches ReadCache, so the walker itself needs no read
// types.

#include <cstdint>

#include "algo/algo_context.h"

namespace talvoren {

// The thread's clone of the run's read cache, reading the reference through
// `reference` (may be null); null when the clone fails.
ReadCache* clone_read_cache(ReadCache* shared, FAHandle* reference);
void delete_read_cache(ReadCache* cache);
// Switches the cache to another contig ("NO_COOR" included).
void read_cache_set_contig(ReadCache* cache, const char* contig);
// Loads every read overlapping [begin, end) of the current contig.
void read_cache_advance(ReadCache* cache, Locus begin, Locus end);
// Loads up to `n` reads without coordinates; 0 once all are done.
int read_cache_load_unmapped(ReadCache* cache, int n);
// Records loaded so far by this cache.
int64_t read_cache_loaded(const ReadCache* cache);
// Drops what the alignment readers cached for a thread's reference copy;
// called before the copy is deleted.
void release_thread_reference(FAHandle* reference);

}  // namespace talvoren
