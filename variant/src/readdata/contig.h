#pragma once
// One contig of a contig list: the reference's, the merged read header's, and
// those of interval lists and variant files checked against them.
//
// A contig list is a std::vector<Contig> together with a
// std::map<std::string, int> from the name to the contig's place in the vector.

#include <cstdint>

namespace talvoren {

struct Contig {
    // Not owned. In lists made by the reference it points at the name held in
    // the reference's loaded index, so it lives as long as the handle that
    // loaded that index.
    const char* name;
    // 0 in every list the system builds.
    int32_t tag;
    // Number of bases; 4294967295 when the length is unknown (interval lists
    // and VCF headers without a length).
    uint32_t length;
};

}  // namespace talvoren
