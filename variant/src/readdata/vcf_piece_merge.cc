/*
 * Merges sorted pieces of VCF-like line files into one output file, building its index contig by
 * contig. Pieces are split into groups; each group is read by an asynchronous aggregate stream
 * that merges its own pieces. The main loop merges the groups' cursors with a priority queue,
 * writes each line and registers it with the writer's index. Records must arrive in non-decreasing
 * contig index and POS order, or a RuntimeError is thrown. At the end, one warning per file
 * reports lines skipped for a contig not in the list.
 */
#include "readdata/vcf_piece_merge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <queue>

#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/iohandle.h"
#include "readdata/readdata_switches.h"
#include "readdata/vcf_piece_reader.h"
#include "readdata/vcf_record_stream_async.h"
#include "readdata/vcfheader.h"
#include "readdata/vcfwriter.h"

namespace talvoren {

namespace {

// Heap order of group cursors: true when a comes after b, so the top of a
// std::priority_queue holds the smallest record (exhausted cursors last).
struct vcf_record_stream_iterator_cmp {
    bool operator()(const VcfRecordStream::iterator& a, const VcfRecordStream::iterator& b) const {
        // A cursor without a record is never before one that has a record, so exhausted cursors
        // sink to the bottom of the heap.
        if (!a->record) return b->record != nullptr;
        if (!b->record) return false;
        return vcfLineBefore(*b->record, *a->record);
    }
};

// Ends the writer's current contig and registers its index.
void finishContig(VCFWriter& writer) {
    VCFWriter::Result r;
    // endContig fills r.ci, which the index then takes; r.ci is cleared so that `r` no longer
    // refers to it.
    writer.endContig(&r);
    writer.index()->addContigIndex(r.ci);
    r.ci = nullptr;
}

}  // namespace

// Throws when the file cannot be opened or the stream reports an error; the return value of
// header.read itself is ignored.
void readVcfHeader(const char* path, VCFHeader& header) {
    std::unique_ptr<IOHandle> in(IOHandle::createAutoBGZF(path, "r"));
    if (!in) throw RuntimeError(TV_FORMAT_ERR("Failed to open file %s: %s", path, strerror(errno)));
    (void)header.read(in.get());
    if (in->error()) throw RuntimeError(TV_FORMAT_ERR("Failed to read file %s: %s", path, in->strerror()));
    (void)in->close();
}

void mergeSortedVcfFiles(const std::string& name, const std::vector<Contig>& contigs,
                         const std::vector<std::string>& files, const char* output, const VCFHeader* header,
                         int threads, thread_coop* pool) {
    VcfPieceMap pieces;
    // Each whole file becomes one piece with the range (0, -1).
    for (const std::string& f : files) pieces[f].emplace_back(0, -1);
    mergeSortedVcfPieces(name, contigs, pieces, output, header, threads, pool);
}

void mergeSortedVcfPieces(const std::string& name, const std::vector<Contig>& contigs, const VcfPieceMap& pieceMap,
                          const char* output, const VCFHeader* header, int threads, thread_coop* pool) {
    // Declared so that they die in the reverse order of their use: cursors
    // before the streams (which join their readers), streams before the
    // pieces they read, pieces before the files they were made from.
    std::vector<std::unique_ptr<VcfHandle>> files;
    std::vector<std::unique_ptr<VcfHandle>> pieces;
    for (const auto& file : pieceMap) {
        // Each file is opened once, and each of its pieces is a duplicate handle limited to its
        // own range.
        files.emplace_back(new VcfHandle(name, &contigs, file.first));
        for (const auto& range : file.second) {
            pieces.emplace_back(files.back()->dup());
            pieces.back()->setRange(range.first, range.second);
        }
    }

    GenomeIndex::Param param;
    param.preset = "vcf";
    VCFWriter writer(name, param);
    writer.open(output);
    if (pool) writer.setAsync(pool);
    writer.index()->setContigs(contigs);
    // Without a given header, the header of the first file in map order (the byte-wise smallest
    // path) is used; with no pieces at all, no header is written.
    if (header) {
        writer.writeHeader(*header);
    } else if (!pieceMap.empty()) {
        VCFHeader first;
        readVcfHeader(pieceMap.begin()->first.c_str(), first);
        writer.writeHeader(first);
    }

    // Groups are threads / 2 when threads > 3, otherwise 1. Example: 8 threads and 10 pieces give
    // 4 groups and perGroup = 9 / 4 + 1 = 3, so the groups hold 3, 3, 3 and 1 pieces.
    const int groups = threads > 3 ? threads / 2 : 1;
    const int total = int(pieces.size());
    const int perGroup = total > 0 ? (total - 1) / groups + 1 : 1;
    std::vector<std::unique_ptr<AsyncAggregateVcfRecordStream>> streams;
    std::vector<std::unique_ptr<VcfRecordStream::FetchState>> cursors;
    // The `g * perGroup < total` test stops before empty groups. For example, 8 threads and 5
    // pieces give perGroup 2 and only 3 groups of 2, 2 and 1 pieces.
    for (int g = 0; g < groups && g * perGroup < total; ++g) {
        auto* aggregate = new AggregateVcfRecordStream();
        streams.emplace_back(new AsyncAggregateVcfRecordStream());
        streams.back()->source = aggregate;
        streams.back()->ownsSource = true;
        const int last = std::min(total, (g + 1) * perGroup);
        for (int p = g * perGroup; p < last; ++p) {
            auto state = std::make_shared<VcfHandle::FetchState>(pieces[p].get());
            // A piece that yields no first record is released and never queued.
            if (!state->fill()) state->release();
            if (state->current) aggregate->queue->push(VcfHandle::iterator(state));
        }
        // Started only after all of the group's pieces are queued.
        streams.back()->start();
        cursors.emplace_back(new VcfRecordStream::FetchState(streams.back().get()));
    }

    const bool skipWrite = vcf_merge_skip_write();
    std::priority_queue<VcfRecordStream::iterator, std::deque<VcfRecordStream::iterator>,
                        vcf_record_stream_iterator_cmp>
        queue;
    // Groups whose stream is empty from the start are left out of the heap.
    for (auto& c : cursors)
        if (c->record) queue.push(c.get());
    int32_t current = -1;
    int32_t lastPos = 0;
    IOHandle* out = writer.output();
    while (!queue.empty()) {
        VcfRecordStream::iterator top = queue.top();
        const VcfLineRecord& r = *top->record;
        // A new contig ends the previous one's index before starting the next.
        if (r.contig != current) {
            // A contig seen before would be indexed twice; the pieces were not sorted.
            if (r.contig < current)
                throw RuntimeError(TV_FORMAT_ERR("%s: Pieces merged into %s are not sorted at %s:%d\n", name.c_str(),
                                                 output, contigs[r.contig].name, r.pos));
            if (current >= 0) finishContig(writer);
            writer.startContig(contigs[r.contig].name);
            current = r.contig;
        } else if (r.pos < lastPos) {
            throw RuntimeError(TV_FORMAT_ERR("%s: Pieces merged into %s are not sorted at %s:%d\n", name.c_str(),
                                             output, contigs[r.contig].name, r.pos));
        }
        lastPos = r.pos;
        // With skipWrite, lines are neither written nor indexed, but their order is still checked.
        if (!skipWrite) {
            if (out->write(r.text, size_t(r.length)) != r.length)
                throw RuntimeError(TV_FORMAT_ERR("%s: Failed to write to file %s: %s\n", name.c_str(), output,
                                                 out->strerror()));
            // POS is 1-based, so the 0-based start is POS - 1 and the end adds the span. Example:
            // POS 100 with span 3 registers [99, 102).
            const uint32_t start = uint32_t(r.pos - 1);
            writer.registerRecord(start, start + uint32_t(r.span));
        }
        queue.pop();
        // The top is popped before it advances and is re-pushed only while it has a record, so the
        // heap order always reflects its current record.
        top->next();
        if (top->record) queue.push(top);
    }
    // The cursors and streams are destroyed before the last contig is finished and the writer
    // closes, so no reading is still in progress.
    cursors.clear();
    streams.clear();
    if (current >= 0) finishContig(writer);
    writer.close();

    // Lines skipped because their contig is not in the list, per file.
    std::map<std::string, int64_t> skipped;
    // skippedLines is summed per path, since every piece of a file counts separately.
    for (const auto& p : pieces) skipped[p->path] += p->skippedLines;
    for (const auto& s : skipped)
        if (s.second > 0)
            fprintf(stderr, "Warning: %s: skipped %lld lines of %s whose contig is not in the reference\n",
                    name.c_str(), (long long)s.second, s.first.c_str());
}

}  // namespace talvoren
