#pragma once
// One VCF-like line as the sorter, the per-worker line buffers and the merge
// of sorted pieces exchange it: CHROM, a tab, a decimal POS, a tab, further
// tab-separated columns, a newline.
//
// Line order: contig index, then POS, then the whole text byte by byte
// (newline included). Records equal in all three have identical text, so any
// sort that follows this order gives the same bytes.

#include <cstdint>
#include <cstring>

namespace talvoren {

struct VcfLineRecord {
    int32_t contig = 0;  // index of CHROM in the contig list
    int32_t pos = 0;     // POS as written (1-based)
    int32_t length = 0;  // bytes of the line with its newline, without the NUL after it
    int32_t span = 1;    // reference length for index entries (REF length where computed)
    // The NUL-terminated line. Ownership depends on the holder: a record handed
    // out by a VcfRecordStream owns a malloc'ed copy (freed with free); other
    // holders point into their own line stores.
    char* text = nullptr;
};

// True when `a` comes before `b` in the line order.
inline bool vcfLineBefore(const VcfLineRecord& a, const VcfLineRecord& b) {
    if (a.contig != b.contig) return a.contig < b.contig;
    if (a.pos != b.pos) return a.pos < b.pos;
    return strcmp(a.text, b.text) < 0;
}

}  // namespace talvoren
