#pragma once
// Flag letters, whole-record comparison, record text for diagnostics and byte
// order of records.

#include <cstddef>
#include <string>
#include <vector>

#include "readdata/bam_record.h"

namespace talvoren {

// One letter per bit of the extended flag, bit 0 first; bits 12 to 15 have none.
constexpr const char kFlagLetters[] = "pPuUrR12sqdS----bMn0CNz";

// The letters of a flag value, highest bit first, '-' for a clear bit: 12 of
// them below 0x10000, else 23. out holds at least 24 bytes.
void bam_flag2letters(uint32_t flag, char* out);
// Prints the table of flag letters to standard error.
void printReadFlagBits(bool extended);

// Three-way order of two whole records; levels are cumulative (0 core, 1 CIGAR,
// bases and qualities, 2 and above aux). tags: a list of tags to compare at
// levels 2 and 3, of tags to leave out at level 4. coreResult receives the core
// comparison. Mask bits as bam_core_compare, plus 0x40000000 (normalise M, =
// and X runs) and 0x80000000 (ignore qualities). Throws RuntimeError for a BI
// or BD field that runs past its record.
int bam_compare(const bam1_t* a, const bam1_t* b, int level, const std::vector<std::string>* tags,
                int* coreResult, bool skipTid, int mask);

// One line of text for a record (mode 0 short, 1 SAM-like, 2 with aux fields);
// the printed length, cut at the buffer's end.
int bam_format_sam(const bam1_t* b, char* buf, size_t size, int mode, const char* const* names,
                   int count);
// The column line that matches bam_format_sam (full: modes 1 and above).
int bam_format_sam_header(char* buf, bool full);
// The contig name: "*" for a negative index, "INVALID_TID" beyond the list.
const char* bam_target_name(const char* const* names, int count, int tid);

// On a big-endian host converts every multi-byte value of the record between
// host and little-endian order; nothing on a little-endian host.
void bam_swap_record(bam1_t* b, bool toHost);
// Swaps the CIGAR words and the aux values of the data, whatever the host.
void bam_swap_data(bam1_t* b, bool toHost);

}  // namespace talvoren
