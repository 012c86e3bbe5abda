#pragma once
// OutputHeader: the description of one BAM output's header, derived from the
// merged header of the inputs, with the program history (@PG lines) of the
// inputs merged and the system's own program line appended.

#include <set>
#include <string>
#include <vector>

#include "readdata/bam_record.h"
#include "readdata/contig.h"

namespace talvoren {

class ReadFileHeader;

class OutputHeader {
public:
    explicit OutputHeader(const ReadFileHeader* merged) : header(merged) {}

    // A new header (release with bam_header_destroy, then free): the @HD line,
    // @SQ lines from the contig list with the inputs' extra @SQ tags, then the
    // @RG, @PG, @CO and other lines. Empty sections take the merged header's.
    bam_header_t* getBamHeader() const;
    // Merges the @PG lines of all inputs into pgLines with unique IDs and
    // relinked PP references; throws RuntimeError on a malformed history.
    void mergePG();
    // Appends the system's program line once per end of the merged history
    // (mergePG first when pgLines is empty). An empty programName means id.
    void addPG(const std::string& id, const std::string& commandLine, const std::string& programName);

    const ReadFileHeader* header;  // not owned
    std::string hdLine;            // empty: "@HD\tVN:1.5\tSO:coordinate"
    std::vector<Contig> contigs;   // empty: the merged header's
    std::vector<std::string> rgLines;
    std::vector<std::string> pgLines;  // never taken from the merged header
    std::vector<std::string> coLines;
    std::vector<std::string> otherLines;
    std::set<std::string> usedPgIds;
    std::set<std::string> leafPgIds;
};

}  // namespace talvoren
