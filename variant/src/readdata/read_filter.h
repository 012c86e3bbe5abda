#pragma once
// ReadFilter: the plug-in interface through which reads are filtered and
// rewritten on their way into the region read cache. Its twin on raw records
// is RawReadFilter (raw_read_filter.h); the builders and the registry that
// create filters by name are in the algo framework.
//
// Order in which the cache drives them for each record of input i: every raw
// filter's apply(record, i); the read group lookup; every read filter's
// extraBytes (a running total of spare bytes); the BAMRead built with that
// room; every read filter's apply(read) in order.

#include <cstddef>
#include <string>

#include "readdata/raw_read_filter.h"

namespace talvoren {

class FAHandle;
class Read;
class ReadFileHeader;
struct ReadGroup;
class thread_coop;

class ReadFilter;
// Filters and transforms are one type; clone is declared with this name.
using ReadTransform = ReadFilter;

// A filter keeps or drops a read; a transform may also replace it.
class ReadFilter {
public:
    explicit ReadFilter(std::string name = std::string()) : name(std::move(name)) {}
    virtual ~ReadFilter() = default;

    // The read itself (possibly changed in place: flag, status, aux bytes within
    // the spare room), another read to replace it, or null to drop it. Never
    // deletes `read`: the caller deletes it when the result differs, and gives a
    // replacement the replaced read's input index.
    virtual Read* apply(Read* read) = 0;
    // The parameter text after the name's comma; null keeps the defaults.
    virtual bool parse(const char* params) { return true; }
    // Once, on the main thread, before any read; reference and pool may be null.
    virtual bool init(const ReadFileHeader* header, FAHandle* reference, thread_coop* pool) { return true; }
    // Spare bytes wanted in the data buffer of the BAMRead to be built from
    // `record`, for tags appended in place; `reservedSoFar` is what the filters
    // before this one asked for.
    virtual size_t extraBytes(const ReadGroup* group, const bam1_t* record, size_t reservedSoFar) {
        return 0;
    }
    // An independent copy with every setting after parse and init, bound to
    // another thread's reference handle.
    virtual ReadTransform* clone(FAHandle* reference) const = 0;

    // The registry name; messages about the filter begin with it and ": ".
    std::string name;

protected:
    ReadFilter(const ReadFilter&) = default;
    ReadFilter& operator=(const ReadFilter&) = default;
};

}  // namespace talvoren
