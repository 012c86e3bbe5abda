#pragma once
// Helpers for BGZF tests: compressible text, writing and reading whole
// streams, and listing the blocks of a file.

#include <string>
#include <vector>

#include "readdata/iohandle.h"

namespace talvoren::test {

// Deterministic, text-like (compressible) data of `n` bytes.
std::string bgzf_text(size_t n, unsigned seed = 1);

// Writes `data` through a BGZFHandle at `level` in pieces of varying size; fails the test on error.
void write_bgzf(const std::string& path, const std::string& data, int level = -1);

// Reads a whole BGZF file; fails the test on error.
std::string read_bgzf(const std::string& path);

// Reads `h` to its end in pieces of `piece` bytes.
std::string read_all(IOHandle* h, size_t piece = 4096);

struct Block {
    off_t address;  // file offset
    int size;       // compressed size
    int isize;      // data bytes
};
// The blocks of a BGZF file's bytes, end-of-file block included.
std::vector<Block> blocks_of(const std::string& file);

}  // namespace talvoren::test
