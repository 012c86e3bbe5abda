#pragma once
// A worker's buffer of VCF-like lines given in any order. Lines are copied
// into chunks of at least 1 MiB; once `limit` bytes are buffered they are
// sorted in the line order and written to a temporary file as one sorted
// piece, whose range the owner later hands to mergeSortedVcfPieces. By default
// all pieces of a buffer follow one another in one file.
//
// One worker thread owns a buffer. The owner calls close() last, then merges
// `pieces` and removes the files named there.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/vcf_line_record.h"

namespace talvoren {

class IOHandle;

class VcfLineRecordHelper {
public:
    // `file`'s base name names the temporary files, made in `tempDir`.
    VcfLineRecordHelper(const std::string& name, const std::string& file, const std::string& tempDir,
                        int64_t limit);
    ~VcfLineRecordHelper();
    VcfLineRecordHelper(const VcfLineRecordHelper&) = delete;
    VcfLineRecordHelper& operator=(const VcfLineRecordHelper&) = delete;

    // Buffers one line: `text` holds `length` bytes with the newline, then a NUL.
    void add(int contig, int pos, const char* text, int length);
    // Sorts the buffered lines and writes them as one piece (nothing when empty).
    void sort();
    // Writes what is buffered and closes the temporary file.
    void close();

    std::string name;
    std::string file;
    std::string tempDir;
    std::string tempPath;  // file now open; empty before the first piece
    int64_t limit;
    std::deque<VcfLineRecord> records;
    int64_t total = 0;     // bytes buffered since the last piece, NULs included
    IOHandle* out = nullptr;
    int64_t lastOffset = 0;
    // Temporary file -> (begin, end) positions of its pieces, in writing order.
    std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> pieces;
    char* chunk = nullptr;  // start of the current chunk
    int32_t chunkUsed = 0;
    int32_t chunkSize = 0;
    std::deque<char*> chunks;

private:
    void freeChunks();
};

}  // namespace talvoren
