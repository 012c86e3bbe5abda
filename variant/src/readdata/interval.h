#pragma once
// Genomic regions and interval strings.
//
// In memory, regions are 0-based and end-exclusive (32-bit unsigned); an end
// of 4294967295 means "to the end of the contig". Interval strings are 1-based
// and inclusive: a contig name, optionally followed by ':' and a position part,
// "100" (one position), "100-200" (positions 100 to 200), "100+50" (50
// positions from 100) or "100-" / "100+" (from 100 to the end). The contig name
// is the text before the last ':', so names may contain ':'. "NO_COOR", with
// any position part, selects the unplaced reads.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace talvoren {

constexpr uint32_t kContigEnd = UINT32_MAX;  // region end meaning "to the end of the contig"
constexpr const char* kNoCoor = "NO_COOR";   // pseudo-contig of the unplaced reads

struct Interval {
    const char* contig;  // not owned: into the parsed text or a map key
    uint32_t start;
    uint32_t end;

    // Fills the interval from an interval string; `text` is cut at its last ':'
    // in place and `contig` points at it. False for an invalid string.
    bool parse(char* text);
    // "contig:start+1-end"; "NO_COOR" alone for the unplaced reads.
    std::string toString() const;
};

// Splits `text` at ',' in place, parses each item as an interval string and
// calls add(iv, arg) for each one whose contig name is not empty (`contig`
// points into `text`). False after printing a message for an invalid item; the
// items before it have been handed to add.
bool forEachIntervalString(char* text, void (*add)(Interval& iv, void* arg), void* arg);

// Splits `text` at ',' in place and appends each interval string's region to
// `out` under its contig name (`contig` points at the map key). Items with an
// empty contig name are skipped. False after printing a message for an invalid
// item; the items before it stay.
bool parseIntervalStrings(char* text, std::map<std::string, std::vector<Interval>>& out);

// Removes contigs without intervals, then sorts each contig's intervals and
// merges overlapping or touching ones (empty intervals dropped). Returns the
// number of intervals left.
size_t mergeIntervalMap(std::map<std::string, std::vector<Interval>>& m);

}  // namespace talvoren
