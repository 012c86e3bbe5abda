#pragma once
// Merging sorted pieces of VCF-like text into one sorted, indexed output.
//
// A piece is a byte range [begin, end) of a file (end -1: to the end of the
// file), sorted in the line order of vcf_line_record.h. The pieces are cut
// into a few groups, each merged on a reader thread of its own; the calling
// thread merges the groups and writes every record through a VCFWriter, whose
// index follows the output's name.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/contig.h"

namespace talvoren {

class VCFHeader;
class thread_coop;

using VcfPieceMap = std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>;

// Merges `pieces` (files in key order, ranges in list order) into `output`.
// The header is `header`, or, without one, that of the first file. With a
// pool the output is compressed on it. Lines of contigs outside `contigs` are
// skipped and reported on standard error with their file. Throws
// RuntimeError on failure; pieces out of order are refused.
void mergeSortedVcfPieces(const std::string& name, const std::vector<Contig>& contigs, const VcfPieceMap& pieces,
                          const char* output, const VCFHeader* header, int threads, thread_coop* pool);

// The same for whole files; a file listed twice is merged twice.
void mergeSortedVcfFiles(const std::string& name, const std::vector<Contig>& contigs,
                         const std::vector<std::string>& files, const char* output, const VCFHeader* header,
                         int threads, thread_coop* pool);

// Reads the header of a VCF file (BGZF when its name ends in ".gz").
void readVcfHeader(const char* path, VCFHeader& header);

}  // namespace talvoren
