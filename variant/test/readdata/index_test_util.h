#pragma once
// Helpers of the genome index tests: expected binary file contents and
// records fed to contig indexes.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "readdata/genome_index.h"

namespace talvoren::test {

// Little-endian bytes of an expected index file.
class Bytes {
public:
    Bytes& i32(int32_t v) { return raw(&v, 4); }
    Bytes& u32(uint32_t v) { return raw(&v, 4); }
    Bytes& i64(int64_t v) { return raw(&v, 8); }
    Bytes& str(const std::string& s) { return raw(s.c_str(), s.size() + 1); }
    const std::string& data() const { return data_; }

private:
    Bytes& raw(const void* p, size_t n) {
        data_.append(static_cast<const char*>(p), n);
        return *this;
    }
    std::string data_;
};

// One record of a contig: reference span [s, e) and the offset just past its text.
struct Rec {
    uint32_t s, e;
    off_t end;
};

// Feeds `recs` to `ci` after start(`begin`) and finishes it.
inline void feed(GenomeIndex::ContigIndex& ci, off_t begin, const std::vector<Rec>& recs) {
    ci.start(begin);
    for (const Rec& r : recs) ci.add(r.s, r.e, r.end);
    ci.done();
}

}  // namespace talvoren::test
