/*
 * Each function forwards to one ReadCache member or to BAMHandle, so the walker needs no read
 * types.
 */
#include "driver/walker_reads.h"

#include "readdata/BamHandle.h"
#include "readdata/read_cache.h"

namespace talvoren {

// A null shared cache yields null without calling clone; the other functions require a non-null
// cache.
ReadCache* clone_read_cache(ReadCache* shared, FAHandle* reference) {
    return shared ? shared->clone(reference) : nullptr;
}

void delete_read_cache(ReadCache* cache) { delete cache; }

void read_cache_set_contig(ReadCache* cache, const char* contig) { cache->setContig(contig); }

void read_cache_advance(ReadCache* cache, Locus begin, Locus end) { cache->advance(begin, end); }

int read_cache_load_unmapped(ReadCache* cache, int n) { return cache->loadUnmapped(n); }

int64_t read_cache_loaded(const ReadCache* cache) { return cache->loaded; }

void release_thread_reference(FAHandle* reference) { BAMHandle::release_reference_cache(reference); }

}  // namespace talvoren
