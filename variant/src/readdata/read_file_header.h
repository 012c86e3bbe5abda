#pragma once
// ReadFileHeader: the merged header of a set of alignment inputs.
//
// One contig list in one numbering, the read groups of all inputs with their
// samples, and the header lines that outputs carry forward. Built once by the
// constructor, put into reference order once by checkReference during set-up,
// then read-only and shared by every thread without locks.
//
// Every text pointer (contig names, inputNames, samples, ReadGroup::id and
// ::sample) points at a key of one of the header's own maps, and a group's
// platform, center, library and platformUnit point into its own fields; the
// header is therefore neither copied nor moved.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam_record.h"
#include "readdata/contig.h"

namespace talvoren {

class BAMHandle;
class ReadFileHeader;
class ReadHeaderModifier;

// One distinct @RG entry of the merged header.
struct ReadGroup {
    const char* id = nullptr;  // key of readGroupIndex
    std::map<std::string, std::string> fields;  // every tag of the line (a PG tag removed)
    const char* sample = nullptr;        // key of sampleIndex; null without SM
    const char* platform = nullptr;      // PL value in fields, or null
    const char* center = nullptr;        // CN
    const char* library = nullptr;       // LB
    const char* platformUnit = nullptr;  // PU
    int32_t index = 0;                   // place in readGroups
    int32_t sampleId = -1;               // place in samples; -1 without SM
    const ReadFileHeader* header = nullptr;
};

class ReadFileHeader {
public:
    // Merges the headers of the inputs (read first where needed), applying the
    // modifiers to every line. Problems are printed to standard error as they
    // are found; then RuntimeError "Invalid input BAM files" is thrown.
    // mergeReadGroups: 1 makes read groups one namespace across all inputs
    // (every caller passes 1).
    ReadFileHeader(std::vector<BAMHandle*>& inputs, std::vector<ReadHeaderModifier*>* modifiers,
                   int mergeReadGroups);
    ReadFileHeader(const ReadFileHeader&) = delete;
    ReadFileHeader& operator=(const ReadFileHeader&) = delete;

    // Checks the contigs against the reference and puts them in its order;
    // 0, or -1 after printing the problems. lenient skips the order check.
    int checkReference(const std::vector<Contig>& reference, int lenient);
    // The read group of a record of input `input` and its place; throws
    // RuntimeError when the record has none or an unknown one.
    std::pair<const ReadGroup*, int> getReadGroup(const bam1_t* b, int input) const;
    // Rewrites tid and mtid from the input's numbering to the merged one;
    // throws RuntimeError when the mate's contig cannot be mapped.
    void remapTids(bam1_t* b, int input) const;

    std::vector<BAMHandle*> inputs;  // not owned
    // Per input: for every merged contig, the input's own number or -1.
    std::vector<std::vector<int>> inputTids;
    // Per input: for every contig of its own header, the name (a contigIndex key).
    std::vector<std::vector<const char*>> inputNames;
    std::map<std::string, int, std::less<>> contigIndex;
    std::vector<Contig> contigs;
    std::map<std::string, std::string> sqM5;
    // SN -> text of the first @SQ line, and the union of the fields of all its lines.
    std::map<std::string, std::pair<std::string, std::map<std::string, std::string>>> sqLines;
    std::map<std::string, int, std::less<>> readGroupIndex;
    std::vector<ReadGroup> readGroups;
    std::vector<std::string> rgLines;
    std::vector<std::string> pgLines;
    std::vector<std::string> coLines;
    std::vector<std::string> otherLines;
    // Every @PG line with the input it came from, in reading order, repeats kept.
    std::vector<std::pair<std::string, int>> pgInputs;
    std::map<std::string, int, std::less<>> sampleIndex;
    std::vector<const char*> samples;
    std::vector<std::map<std::string, std::string>> rgRenames;
};

}  // namespace talvoren
