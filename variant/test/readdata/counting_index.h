#pragma once
// An index wrapper for tests that count how often a reader queries its index.

#include <cstdint>
#include <memory>
#include <vector>

#include "readdata/BamHandle.h"
#include "readdata/bam_index.h"

namespace talvoren::test {

// Forwards to a BAI index and counts the queries.
class CountingIndex : public BamIndexBase {
public:
    explicit CountingIndex(BamIndex* inner) : inner_(inner) {}
    void finish() override {}
    int queryState(int tid, uint32_t b, uint32_t e, BAMHandle::FetchState& s) const override {
        return queryChunks(tid, b, e, s.chunks);
    }
    int queryChunks(int tid, uint32_t b, uint32_t e, std::vector<IndexChunk>& c) const override {
        ++queries;
        return inner_->queryChunks(tid, b, e, c);
    }
    mutable int queries = 0;

private:
    std::unique_ptr<BamIndex> inner_;
};

}  // namespace talvoren::test
