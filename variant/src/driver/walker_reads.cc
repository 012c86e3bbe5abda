#include "driver/walker_reads.h"

#include "base/check.h"

// Read inputs are not opened yet, so the run never has a read cache: these are
// reached only through a cache that cannot exist.

namespace talvoren {

ReadCache* clone_read_cache(ReadCache* shared, FAHandle*) {
    TV_ASSERT(shared == nullptr);
    return nullptr;
}
void delete_read_cache(ReadCache* cache) { TV_ASSERT(cache == nullptr); }
void read_cache_set_contig(ReadCache* cache, const char*) { TV_ASSERT(cache == nullptr); }
void read_cache_advance(ReadCache* cache, Locus, Locus) { TV_ASSERT(cache == nullptr); }
int read_cache_load_unmapped(ReadCache* cache, int) {
    TV_ASSERT(cache == nullptr);
    return 0;
}
int64_t read_cache_loaded(const ReadCache* cache) {
    TV_ASSERT(cache == nullptr);
    return 0;
}

}  // namespace talvoren
