#pragma once
// The reference genome: a FASTA file read by random access through its ".fai"
// index. The reader never builds an index; a reference without one is
// rejected.
//
// Each thread fetches through its own copy (copy constructor): copies share
// the index, which is read once and never changes, so the handle that loaded
// it must outlive every copy and every contig list made from any of them.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/contig.h"

namespace talvoren {

class IOHandle;

class FAHandle {
public:
    struct IndexEntry {
        int32_t position;    // place of the name in `names`, from 0
        uint32_t length;     // bases of the contig
        uint32_t lineBases;  // bases on each full line
        uint32_t lineWidth;  // bytes of each full line, terminator included
        uint64_t offset;     // byte offset of the first base in the FASTA file
    };
    struct Index {
        std::vector<std::string> names;  // in the order of the index file
        std::map<std::string, IndexEntry> entries;
    };

    // Opens the FASTA, guesses the genome build and loads the index found
    // beside it; throws InvalidArgument on any failure.
    explicit FAHandle(const char* path);
    // A copy for another thread: shares the index, reads through a duplicate
    // of `other`'s file with a position of its own.
    FAHandle(const FAHandle& other);
    FAHandle& operator=(const FAHandle&) = delete;
    ~FAHandle();

    // Copies the bases of [start, end) of `contig` (0-based, end clipped to
    // the contig's length) into `out`, letters upper-cased. `out` must hold
    // end - start bytes; nothing is NUL-terminated. Returns the number of bases
    // written, 0 when there is nothing to copy, -1 for an unknown contig or
    // after printing a read failure (the bases copied so far stay in `out`).
    int fetch(const char* contig, uint32_t start, uint32_t end, char* out);

    // Appends the reference's contigs, in index order, to a contig list;
    // names already in `index` keep their place.
    void getContigs(std::vector<Contig>& out, std::map<std::string, int>& index) const;

    // Fills an empty index from a ".fai" file: 0, or -1 after printing why.
    static int loadIndex(Index& index, const char* indexPath);
    // Writes `index` as a ".fai" file, lines in name order: 0, or -1 after printing why.
    static int writeIndex(const Index& index, const char* path);

    std::string path;
    Index* index = nullptr;
    std::unique_ptr<IOHandle> file;  // this handle's own reader
    bool indexShared = false;        // true in copies: the index belongs to another handle
    // Guessed build: "hg38", "b37", "b36", "hg19", "hg18" or "unknown".
    std::string build;
};

// The genome build named in `text` (a FASTA header line or a file name):
// "hg38", "b37", "b36", "hg19", "hg18", or "unknown".
const char* guessGenomeBuild(const char* text);

}  // namespace talvoren
