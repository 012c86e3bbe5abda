#pragma once
// RawReadFilter: the base of filters and transforms on raw records, applied
// before a Read is built from them.

#include <string>

#include "readdata/bam_record.h"

namespace talvoren {

class FAHandle;
class ReadFileHeader;
class thread_coop;

class RawReadFilter {
public:
    explicit RawReadFilter(std::string filterName) : name(std::move(filterName)) {}
    virtual ~RawReadFilter();
    // The record to continue with (this one, changed in place, or another that
    // the filter owns), or null to drop it; input is the input file's number.
    virtual bam1_t* apply(bam1_t* record, int input) = 0;
    virtual bool parse(const char* params);
    virtual bool init(const ReadFileHeader* header, FAHandle* reference, thread_coop* pool);
    // An independent copy for another thread.
    virtual RawReadFilter* clone() const = 0;

    std::string name;
};

}  // namespace talvoren
