#pragma once
// Helpers of the read writer and read stream tests: a task pool for the length
// of a test, the records of a BAM file in memory, and samtools checks.

#include <atomic>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "readdata/bam_record.h"

namespace talvoren::test {

// A pool with n workers (none for 0) for the length of a test.
struct TestPool {
    explicit TestPool(int n);
    ~TestPool();
    thread_coop pool;
    std::atomic<int> running{1};
};

// Every record of a BAM file with its header; owns them.
struct BamRecords {
    BamRecords() = default;
    explicit BamRecords(const std::string& path) { load(path); }
    ~BamRecords();
    BamRecords(const BamRecords&) = delete;
    BamRecords& operator=(const BamRecords&) = delete;
    void load(const std::string& path);

    bam_header_t* header = nullptr;
    std::vector<bam1_t*> records;
};

// Whether samtools quickcheck accepts the file.
bool quickcheck(const std::string& path);

// A BAM file made by samtools from SAM text holding only a header.
void header_bam(const std::string& samHeader, const std::string& bam);

}  // namespace talvoren::test
