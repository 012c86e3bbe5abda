/*
 * Implements the readdata test helpers. TestPool hands its workers the running flag and stops them
 * by zeroing it and joining. BamRecords copies every record of a BAM file and frees them with its
 * header.
 */
#include "readdata/read_writer_fixture.h"

#include <cstdlib>
#include <stdexcept>

#include "base/coop/pool_workers.h"
#include "readdata/bam_fixture.h"
#include "readdata/bamimpl.h"
#include "support/test_util.h"

namespace talvoren::test {

TestPool::TestPool(int n) { start_pool_workers(pool, n, running, 10); }

TestPool::~TestPool() {
    running = 0;
    pool.join();
}

BamRecords::~BamRecords() {
    for (bam1_t* b : records) bam_destroy1(b);
    if (header) {
        bam_header_destroy(header);
        std::free(header);
    }
}

void BamRecords::load(const std::string& path) {
    BAMImpl in(path.c_str());
    in.open("r");
    if (in.readHeader() < 0) throw std::runtime_error("cannot read the header of " + path);
    header = bam_header_dup(in.header);
    bam1_t* b = nullptr;
    int r;
    while ((r = in.bam_read1(b)) > 0) records.push_back(bam_dup1(b));
    bam_destroy1(b);
    if (r < 0) throw std::runtime_error("cannot read " + path);
}

bool quickcheck(const std::string& path) {
    return run_command({"/usr/bin/samtools", "quickcheck", path}).status == 0;
}

void header_bam(const std::string& samHeader, const std::string& bam) { sam_to_bam(samHeader, bam); }

}  // namespace talvoren::test
