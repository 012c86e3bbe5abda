/*
 * Buffers lines by copying each into malloc'ed chunks and keeping a record that points into the
 * copy. When the buffered bytes reach `limit`, the records are sorted and written to a BGZF
 * temporary file as one piece, whose [begin, end) positions are recorded under the file's path in
 * `pieces`. When vcf_merge_one_file_per_worker() returns 0, each piece's file is closed after
 * writing and the next piece opens a file through Algo::tempfile again; otherwise the file stays
 * open and pieces follow one another. close() writes whatever is left and closes the open file.
 */
#include "readdata/vcf_line_record_helper.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "algo/algo.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "base/phase_timer.h"
#include "readdata/iohandle.h"
#include "readdata/readdata_switches.h"

namespace talvoren {

namespace {
constexpr int32_t kChunkSize = 1 << 20;
}  // namespace

VcfLineRecordHelper::VcfLineRecordHelper(const std::string& name, const std::string& file,
                                         const std::string& tempDir, int64_t limit)
    : name(name), file(file), tempDir(tempDir), limit(limit) {}

VcfLineRecordHelper::~VcfLineRecordHelper() {
    freeChunks();
    delete out;
}

void VcfLineRecordHelper::freeChunks() {
    for (char* c : chunks) free(c);
    chunks.clear();
    chunk = nullptr;
    chunkUsed = chunkSize = 0;
}

void VcfLineRecordHelper::add(int contig, int pos, const char* text, int length) {
    // L counts the trailing NUL as well, so the copied text stays a C string for strcmp in the
    // sort.
    const int32_t L = length + 1;
    // When a line does not fit, the rest of the current chunk is abandoned and a new chunk is
    // taken. A line longer than 1 MiB gets a chunk of exactly its size; for example, L of 3 MiB
    // allocates 3 MiB.
    if (!chunk || chunkUsed + L > chunkSize) {
        const int32_t size = L >= kChunkSize ? L : kChunkSize;
        char* c = (char*)malloc(size);
        if (!c) throw std::bad_alloc();
        chunks.push_back(c);
        chunk = c;
        chunkSize = size;
        chunkUsed = 0;
    }
    char* copy = chunk + chunkUsed;
    memcpy(copy, text, L);
    chunkUsed += L;
    total += L;
    VcfLineRecord rec;
    rec.contig = contig;
    rec.pos = pos;
    rec.length = length;
    rec.text = copy;
    records.push_back(rec);
    // Because `total` counts NULs too, a limit of zero or less writes a piece on every add.
    if (total >= limit) sort();
}

void VcfLineRecordHelper::sort() {
    // With nothing buffered no file is opened, so a buffer that never got a line leaves no
    // temporary file and no piece.
    if (records.empty()) return;
    if (!out) {
        tempPath = Algo::tempfile(tempDir, file, 0);
        out = IOHandle::createAutoBGZF(tempPath.c_str(), "w");
        if (!out)
            throw RuntimeError(TV_FORMAT_ERR("%s: Cannot not open file %s, %s", name.c_str(),
                                             tempPath.c_str(), strerror(errno)));
    }
    {
        static PhaseTimer* timer = PhaseTimer::get("VcfLineRecordHelper::sort");
        PhaseTimer::Scope scope(timer);
        // The records only point into the chunks, so the chunks must stay allocated until the loop
        // below has written every line.
        std::sort(records.begin(), records.end(), vcfLineBefore);
    }
    // A failed write is reported at once: with one file per worker it would
    // otherwise surface only when the file is closed, after more work is lost.
    for (const VcfLineRecord& r : records) {
        if (out->write(r.text, r.length) != r.length)
            throw RuntimeError(TV_FORMAT_ERR("%s: Failed to write to file %s: %s\n", name.c_str(),
                                             tempPath.c_str(), out->strerror()));
    }
    if (out->flush() != 0)
        throw RuntimeError(TV_FORMAT_ERR("%s: Failed to write to file %s: %s\n", name.c_str(), tempPath.c_str(),
                                         out->strerror()));
    // The position after the flush ends this piece; the piece spans from lastOffset, where the
    // previous piece ended or 0 in a fresh file, up to here.
    const int64_t e = out->seek(0, SEEK_CUR);
    pieces[tempPath].emplace_back(lastOffset, e);
    lastOffset = e;
    if (vcf_merge_one_file_per_worker() == 0) {
        const int rc = out->close();
        if (rc != 0)
            throw RuntimeError(TV_FORMAT_ERR("%s: Failed to write to file %s: %s\n", name.c_str(),
                                             tempPath.c_str(), out->strerror()));
        delete out;
        out = nullptr;
        // The next piece goes to a new file, so its range starts at 0.
        lastOffset = 0;
    }
    total = 0;
    records.clear();
    // Freed only now, after every record pointing into the chunks has been written.
    freeChunks();
}

void VcfLineRecordHelper::close() {
    // Writes the remaining lines first; only after that is the file still open when pieces share
    // one file.
    sort();
    if (out) {
        const int rc = out->close();
        if (rc != 0)
            throw RuntimeError(TV_FORMAT_ERR("%s: Failed to write to file %s: %s\n", name.c_str(),
                                             tempPath.c_str(), out->strerror()));
        delete out;
    }
    out = nullptr;
}

}  // namespace talvoren
