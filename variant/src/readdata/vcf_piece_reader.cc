/*
 * Reads sorted pieces of VCF-like text and merges them in line order. A VcfHandle owns an open
 * IOHandle and a map from contig name to index, and setRange limits it to a byte range. A
 * VcfHandle::FetchState reads its handle in batches: fill reads lines into a read buffer,
 * parseLine copies the lines of known contigs into a line store of vcf_max_len() bytes and records
 * them, and next hands them out one by one, refilling when the batch runs out.
 * AggregateVcfRecordStream keeps one iterator per fetch state in a heap and copies out the
 * smallest current record on each call, so the records it returns outlive later refills.
 */
#include "readdata/vcf_piece_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/iohandle.h"
#include "readdata/readdata_switches.h"

namespace talvoren {

VcfHandle::VcfHandle(const std::string& name, const std::vector<Contig>* contigs, const std::string& path)
    : name(name), contigs(contigs), path(path) {
    // Index i of the list is the contig number that records carry; a name listed twice keeps the
    // later index.
    for (size_t i = 0; i < contigs->size(); ++i) contigIndex[(*contigs)[i].name] = (int32_t)i;
    io = IOHandle::createAutoBGZF(path.c_str(), "r");
    if (!io)
        throw RuntimeError(
            TV_FORMAT_ERR("%s: Cannot not open file %s, %s", name.c_str(), path.c_str(), strerror(errno)));
}

VcfHandle::~VcfHandle() { delete io; }

// The copy shares `contigs` and copies the name map, but reads through its own IOHandle::dup; its
// range is the default whole file, so a piece needs setRange afterwards.
VcfHandle* VcfHandle::dup() const {
    VcfHandle* copy = new VcfHandle();
    copy->name = name;
    copy->contigs = contigs;
    copy->contigIndex = contigIndex;
    copy->path = path;
    copy->io = io->dup();
    if (!copy->io) {
        delete copy;
        throw RuntimeError(
            TV_FORMAT_ERR("%s: Cannot not open file %s, %s", name.c_str(), path.c_str(), strerror(EINVAL)));
    }
    return copy;
}

void VcfHandle::setRange(int64_t b, int64_t e) {
    begin = b;
    end = e;
    // A failed seek shows as a read error of the first batch.
    io->seek(b, SEEK_SET);
}

bool VcfHandle::atEnd() {
    if (end < 1) return false;
    // The position is compared as the IOHandle reports it, so for BGZF the end is a virtual offset
    // too; a line that starts before end is read whole even if it runs past end.
    return io->seek(0, SEEK_CUR) >= end;
}

VcfHandle::FetchState::~FetchState() {
    free(readBuffer);
    free(lineStore);
}

void VcfHandle::FetchState::release() {
    free(readBuffer);
    free(lineStore);
    // With handle null, next() answers false from now on, and a null current marks the state as
    // exhausted for the merge.
    readBuffer = lineStore = pending = nullptr;
    readBufferSize = 0;
    records.clear();
    used = nextIndex = 0;
    handle = nullptr;
    current = nullptr;
}

void VcfHandle::FetchState::advance() {
    if (!next()) release();
}

bool VcfHandle::FetchState::next() {
    if (!handle) return false;
    // Once the batch is handed out, fill replaces it, and the texts of records handed out earlier
    // are overwritten.
    if (nextIndex >= (int32_t)records.size()) return fill();
    current = &records[nextIndex++];
    return true;
}

bool VcfHandle::FetchState::parseLine(const char* line, int L, VcfLineRecord& out) {
    // The line lands at the store's end with its NUL, so strchr stops inside it; used grows only
    // for kept lines, so the next line overwrites the copy of a skipped one.
    char* copy = lineStore + used;
    memcpy(copy, line, L);
    char* tab = strchr(copy, '\t');
    if (!tab)
        throw RuntimeError(TV_FORMAT_ERR("%s: %s is corrupted", handle->name.c_str(), handle->path.c_str()));
    *tab = '\0';
    // The CHROM field is cut at its tab only for the lookup and then restored.
    auto it = handle->contigIndex.find(copy);
    *tab = '\t';
    if (it == handle->contigIndex.end()) {
        ++handle->skippedLines;
        return false;
    }
    out.contig = it->second;
    out.pos = (int32_t)strtol(tab + 1, nullptr, 10);
    out.text = copy;
    // length counts the newline but not the NUL.
    out.length = L - 1;
    // POS, ID and REF must each end in a tab; REF's length is the span.
    const char* col = tab + 1;
    const char* ref = nullptr;
    // Example: for "chr1\t100\trs7\tACG\tT\n", k 0 passes POS, k 1 passes ID and points ref at
    // "ACG", and k 2 finds REF's tab, giving span 3.
    for (int k = 0; k < 3; ++k) {
        const char* t = strchr(col, '\t');
        if (!t)
            throw RuntimeError(
                TV_FORMAT_ERR("%s: %s is corrupted", handle->name.c_str(), handle->path.c_str()));
        if (k == 2) out.span = (int32_t)(t - ref);
        col = t + 1;
        if (k == 1) ref = col;
    }
    used += L;
    return true;
}

bool VcfHandle::FetchState::fill() {
    const int32_t maxLen = vcf_max_len();
    if (!lineStore) {
        lineStore = (char*)malloc(maxLen);
        if (!lineStore) throw std::bad_alloc();
    }
    records.clear();
    used = nextIndex = 0;
    current = nullptr;
    // The line that did not fit last time is still in readBuffer because nothing was read since;
    // it is stored first to keep the file order.
    if (pending) {
        VcfLineRecord rec;
        if (parseLine(pending, pendingLength, rec)) records.push_back(rec);
        pending = nullptr;
    }
    if (!readBuffer) {
        readBuffer = (char*)malloc(maxLen);
        if (!readBuffer) throw std::bad_alloc();
        readBufferSize = maxLen;
    }
    IOHandle* io = handle->io;
    for (;;) {
        if (handle->atEnd()) break;
        // One byte is held back so that a missing final newline can be added and the line
        // NUL-terminated.
        ssize_t n = io->read_until(readBuffer, readBufferSize - 1, '\n');
        if (n < 1) break;
        if (readBuffer[n - 1] != '\n') {
            // Either a line that does not fit the buffer or a last line without
            // its newline: the first would be cut into pieces read as lines of
            // their own, the second would run into the next piece's first line.
            if (n >= readBufferSize - 1)
                throw RuntimeError(TV_FORMAT_ERR("%s: %s has a line of %ld bytes or more, VCF_MAX_LEN is %d",
                                                 handle->name.c_str(), handle->path.c_str(), (long)n, maxLen));
            readBuffer[n++] = '\n';
        }
        if (readBuffer[0] == '#') continue;
        readBuffer[n] = '\0';
        const int L = (int)n + 1;
        // A line that would overflow the store waits in readBuffer as pending and opens the next
        // batch; e.g. with maxLen 100 and used 90, a 20-byte line waits.
        if (used + L > maxLen) {
            pending = readBuffer;
            pendingLength = L;
            break;
        }
        VcfLineRecord rec;
        if (parseLine(readBuffer, L, rec)) records.push_back(rec);
    }
    if (io->error())
        throw RuntimeError(TV_FORMAT_ERR("%s: %s", handle->name.c_str(), io->strerror()));
    // A pending line implies a stored one (a line always fits an empty store).
    if (records.empty()) return false;
    return next();
}

VcfRecordStream::~VcfRecordStream() = default;

void freeVcfLineRecord(VcfLineRecord* record) {
    if (!record) return;
    free(record->text);
    delete record;
}

VcfRecordStream::FetchState::FetchState(VcfRecordStream* s) : stream(s) {
    if (stream && !fetch()) release();
}

VcfRecordStream::FetchState::~FetchState() { freeVcfLineRecord(record); }

void VcfRecordStream::FetchState::release() {
    freeVcfLineRecord(record);
    record = nullptr;
    stream = nullptr;
}

bool VcfRecordStream::FetchState::fetch() {
    if (!stream) return false;
    // next() reuses `record`, freeing the text it held before storing the following one.
    return stream->next(&record) > 0;
}

void VcfRecordStream::FetchState::next() {
    if (!fetch()) release();
}

AggregateVcfRecordStream::~AggregateVcfRecordStream() = default;

int AggregateVcfRecordStream::next(VcfLineRecord** record) {
    if (queue->empty()) return 0;
    if (!*record)
        *record = new VcfLineRecord();
    else
        free((*record)->text);
    // Copy before advancing: a refill overwrites the fetch state's line store.
    const VcfHandle::iterator& top = queue->top();
    char* text = strdup(top.state->current->text);
    if (!text) {
        (*record)->text = nullptr;
        throw std::bad_alloc();
    }
    **record = *top.state->current;
    (*record)->text = text;
    // The top is copied before pop because pop destroys the element that top() referred to; the
    // shared state lives on in the copy.
    VcfHandle::iterator it = top;
    queue->pop();
    it.state->advance();
    // An exhausted state leaves the heap; a refilled one re-enters at the place of its new current
    // record.
    if (it.state->current) queue->push(std::move(it));
    return 1;
}

}  // namespace talvoren
