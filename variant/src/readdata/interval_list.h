#pragma once
// The regions of a run or an algo, per contig, loaded from interval strings
// and from files: plain lists of interval strings, BED, interval lists with a
// SAM-style "@SQ" header, and VCF files whose records are taken as regions.
//
// Built by any number of load() and parse() calls, shaped once (pad, split,
// sort and merge), then only read. Messages go to standard error; callers
// decide whether a false result stops the run.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/contig.h"
#include "readdata/interval.h"

namespace talvoren {

class IOHandle;

class IntervalList {
public:
    struct Target {
        const char* contig;  // points at the name held by `contigIndex`
        uint32_t start;      // 0-based
        uint32_t end;        // exclusive; kContigEnd: to the contig's end
        bool reverse;        // given on the reverse strand
        std::string name;    // empty when none
    };

    // Bits of `formats`, also the codes of format detection (with 0: nothing
    // recognised, -1: read error).
    enum Format { kIntervalStrings = 1, kPicard = 2, kBed = 4, kVcf = 8 };

    IntervalList() = default;
    // Names point into `contigIndex`: a list moves but is never copied.
    IntervalList(const IntervalList&) = delete;
    IntervalList& operator=(const IntervalList&) = delete;
    IntervalList(IntervalList&&) = default;
    IntervalList& operator=(IntervalList&&) = default;

    // Loads a file (".gz" read through BGZF), detecting its format.
    bool load(const char* path);
    // Adds each comma-separated interval string of `text` as a region.
    bool parse(const char* text);

    // Widens (n > 0) or shrinks (n < 0) every non-empty region on both sides.
    void pad(int n);
    // Cuts overlapping neighbours at the middle of their overlap.
    void splitOverlapsAtMidpoint();
    // Cuts regions of 2 * maxLen positions or more into pieces.
    void split(unsigned maxLen);
    // Sorts each contig's regions and merges overlapping or touching ones.
    void sortAndMerge();

    // 1: every contig is in `reference` with no disagreeing length; -1 when a
    // known length disagrees (after printing each); 0 when a contig is missing.
    int checkContigs(const std::vector<Contig>& reference) const;
    // Copies the regions per contig name (names already in `out` are kept);
    // false, leaving `out` alone, unless an "@SQ"-style list or a BED file
    // was loaded.
    bool getTargets(std::map<std::string, std::vector<Target>>& out) const;
    // Appends every region as an Interval under its contig name.
    void toMap(std::map<std::string, std::vector<Interval>>& out) const;

    int32_t formats = 0;
    std::vector<Contig> contigs;  // in order of first appearance
    std::map<std::string, int> contigIndex;
    std::vector<std::vector<Target>> targets;  // indexed like `contigs`
    size_t targetCount = 0;  // regions after the last successful file load

private:
    int detectFormat(IOHandle* in);
    bool loadList(IOHandle* in, const char* path);
    bool loadBed(IOHandle* in, const char* path);
    bool loadPicard(IOHandle* in, const char* path);
    bool loadVcf(IOHandle* in, const char* path);
    // The place of the contig, added with `length` when new.
    int addContig(const char* name, uint32_t length);
    void addTarget(int place, uint32_t start, uint32_t end, bool reverse, std::string name);
};

// Trims white space at both ends and cuts `line` in place at tabs and spaces
// (a run of spaces is one separator), stopping at the first empty field.
// Returns the number of fields.
size_t splitFields(char* line, std::vector<char*>& out);
// Trims white space at both ends and cuts `line` in place at every tab,
// keeping empty fields. An empty line has no field.
size_t splitTabs(char* line, std::vector<char*>& out);

}  // namespace talvoren
