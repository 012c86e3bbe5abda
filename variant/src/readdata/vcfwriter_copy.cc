/*
 * Copies a sorted VCF text into a new file, or scans it in place, and builds a per-contig
 * GenomeIndex over the records. Each line is read, checked and split into its first eight columns.
 * Each record's covered range runs from POS to POS plus REF length, or to an END given in INFO.
 * When copying, header lines are held in a memory buffer until the first record arrives. The
 * header is then parsed to pick the contig order and flushed to the output. A contig index is
 * opened for each run of one chromosome and handed to the GenomeIndex when the run ends. The index
 * is saved only after every line has been checked.
 */
#include "readdata/vcfwriter_copy.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/bgzfhandle.h"
#include "readdata/bgzfhandle_gzip.h"
#include "readdata/genome_index.h"
#include "readdata/iohandle.h"
#include "readdata/iohandle_file.h"
#include "readdata/iohandle_memory.h"
#include "readdata/vcfheader.h"
#include "readdata/vcfwriter.h"

namespace talvoren {

namespace {

// A malloc'ed line buffer reused for every line.
struct LineBuffer {
    // Owned buffer that getline grows through the data and capacity addresses; the destructor
    // frees it.
    char* data = nullptr;
    size_t capacity = 0;
    ~LineBuffer() { free(data); }
};

// Columns of a record line, not NUL-terminated: pointers into the line.
struct Columns {
    // At most eight columns are recorded; the eighth stops at its own tab, and later columns are
    // never looked at.
    const char* start[8];
    size_t length[8];
    int count = 0;
};

// For example, "chr1\t100\t.\tA" gives count 4. A line without a tab gives count 1 spanning the
// whole line, and an empty line gives one column of length 0.
void splitColumns(const char* line, size_t length, Columns& c) {
    c.count = 0;
    const char* p = line;
    const char* end = line + length;
    while (c.count < 8) {
        const char* tab = static_cast<const char*>(memchr(p, '\t', size_t(end - p)));
        c.start[c.count] = p;
        c.length[c.count] = size_t((tab ? tab : end) - p);
        ++c.count;
        if (!tab) break;
        p = tab + 1;
    }
}

// A decimal number filling the whole text, at most 2^32 - 1; false otherwise.
bool readNumber(const char* text, size_t length, uint64_t& value) {
    // An empty column, such as an empty POS, is rejected.
    if (length == 0) return false;
    value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + uint64_t(text[i] - '0');
        // The limit is checked after every digit, so the 64-bit value cannot wrap: "4294967295"
        // passes and "4294967296" fails.
        if (value > 0xffffffffu) return false;
    }
    return true;
}

// The value of END in an INFO column (at its start or after a ';'): its text
// and length, or null.
const char* findEnd(const char* info, size_t length, size_t& valueLength) {
    // The first match wins, and "XEND=5" does not match because END must begin INFO or follow a
    // ';'.
    for (size_t p = 0; p + 4 <= length; ++p) {
        if ((p == 0 || info[p - 1] == ';') && memcmp(info + p, "END=", 4) == 0) {
            const char* v = info + p + 4;
            const char* semi = static_cast<const char*>(memchr(v, ';', length - p - 4));
            valueLength = size_t((semi ? semi : info + length) - v);
            return v;
        }
    }
    return nullptr;
}

}  // namespace

void copyVcfWithIndex(const VcfCopyContext& ctx, const char* in, const char* out) {
    const char* name = ctx.name.c_str();
    const bool fromStdin = strcmp(in, "-") == 0;
    // In-place indexing has to reread the input from its start, which standard input cannot do.
    if (fromStdin && !out) throw InvalidArgument(TV_FORMAT_ERR("%s: Indexing of stdin not supported\n", name));
    if (out && strcmp(out, "-") == 0) throw InvalidArgument(TV_FORMAT_ERR("%s: Output to stdout not supported\n", name));

    std::unique_ptr<IOHandle> output;
    std::unique_ptr<MallocIOHandle> buffer;
    if (out) {
        output.reset(IOHandle::createAutoBGZF(out, "w"));
        if (!output) throw RuntimeError(TV_FORMAT_ERR("%s: Failed to create file %s, %s\n", name, out, strerror(errno)));
        buffer.reset(new MallocIOHandle());
    }
    std::unique_ptr<IOHandle> input;
    if (fromStdin) {
        input.reset(new POSIXIOHandle(0, false));
    } else {
        IOHandle* raw = IOHandle::create(in, "r");
        if (!raw) throw RuntimeError(TV_FORMAT_ERR("%s: Failed to open file %s, %s\n", name, in, strerror(errno)));
        if (has_gz_suffix(in)) {
            // In place, entries must be BGZF virtual offsets of the input itself.
            if (out)
                input.reset(new GzipHandle(raw, -1));
            else
                input.reset(new BGZFHandle(raw, -1));
        } else {
            input.reset(raw);
        }
    }

    // The kind follows the name of the file indexed, never an old index file beside it.
    const char* indexed = out ? out : in;
    // The index kind is chosen by createForOutput from the name of the file being indexed.
    GenomeIndex::Param param;
    param.preset = "vcf";
    std::unique_ptr<GenomeIndex> index(GenomeIndex::createForOutput(indexed, param));
    // ContigGuard deletes a contig index that is still unregistered when an exception leaves the
    // function; registerContig nulls the pointer, so nothing is deleted twice.
    GenomeIndex::ContigIndex* contig = nullptr;  // owned until registered
    struct ContigGuard {
        GenomeIndex::ContigIndex*& ci;
        ~ContigGuard() { delete ci; }
    } contigGuard{contig};
    // The stream records are written to: the header buffer, then the output.
    IOHandle* stream = buffer.get();
    // The cache receives the addresses of stream and contig rather than their values, so it sees
    // later reassignments of both.
    VCFWriter::AsyncIndexCache cache(&stream, &contig);
    cache.start(ctx.pool);

    VCFHeader header;
    bool headerKnown = false;
    // In place, the header is parsed straight from the input and the input is rewound to 0. Line
    // offsets then count from the start of the file, header lines included.
    if (!out) {
        (void)header.read(input.get());
        headerKnown = true;
        if (input->seek(0, SEEK_SET) != 0)
            throw RuntimeError(TV_FORMAT_ERR("%s: Failed to read from file %s, %s\n", name, in, input->strerror()));
    }
    auto writeFailed = [&](IOHandle* h) {
        return RuntimeError(TV_FORMAT_ERR("%s: Failed to write to file %s, %s\n", name, out, h->strerror()));
    };
    // Moves the buffered header to the output, which then receives the records.
    auto flushHeaderBuffer = [&]() {
        // This is a no-op when indexing in place (buffer is null) and after the first flush.
        if (!buffer) return;
        if (output->write(buffer->data(), buffer->length()) != ssize_t(buffer->length())) throw writeFailed(output.get());
        buffer.reset();
        stream = output.get();
    };
    auto registerContig = [&]() {
        // The cache is flushed while contig still points at this contig index, before done() and
        // before ownership passes to the index.
        cache.flush();
        contig->done();
        GenomeIndex::ContigIndex* done = contig;
        // The pointer is cleared before addContigIndex so the guard never deletes an index the
        // GenomeIndex now holds.
        contig = nullptr;
        index->addContigIndex(done);
    };

    LineBuffer line;
    int lineNumber = 0;
    off_t offset = 0;  // input position after the last line (in place)
    Columns cols;
    for (;;) {
        // A negative result is treated as an allocation failure, and 0 means end of input.
        const int n = IOHandle::getline(input.get(), &line.data, &line.capacity, '\n');
        if (n < 0) throw std::bad_alloc();
        if (input->error())
            throw RuntimeError(TV_FORMAT_ERR("%s: Failed to read from file %s, %s\n", name, in, input->strerror()));
        if (n == 0) break;
        ++lineNumber;
        // A final line without a newline is rejected as truncated.
        if (line.data[n - 1] != '\n') throw RuntimeError(TV_FORMAT_ERR("%s: Truncated file %s\n", name, in));
        const off_t lineOffset = offset;
        // offset becomes the input position just past this line, while lineOffset keeps the line's
        // start.
        if (!out) offset = input->seek(0, SEEK_CUR);
        // When copying, header lines go to the current stream, which is the memory buffer until
        // the first record.
        if (line.data[0] == '#') {
            if (out && stream->write(line.data, size_t(n)) != n) throw writeFailed(stream);
            continue;
        }
        size_t length = size_t(n) - 1;
        while (length > 0 && line.data[length - 1] == '\r') --length;
        splitColumns(line.data, length, cols);
        // CHROM, POS, ID and REF are all needed, because REF's length gives the default end.
        if (cols.count < 4) throw RuntimeError(TV_FORMAT_ERR("%s: Too few fields at line %d\n", name, lineNumber));
        const char* chrom = cols.start[0];
        const size_t chromLength = cols.length[0];
        if (!contig || contig->name.size() != chromLength || memcmp(contig->name.data(), chrom, chromLength) != 0) {
            const std::string chromName(chrom, chromLength);
            if (contig) registerContig();
            // A chromosome that was already registered is starting a second run, for example chr1,
            // chr2, chr1. That means the input is unsorted.
            if (index->hasContigIndex(chromName)) {
                const std::string posText(cols.start[1], cols.length[1]);
                throw RuntimeError(TV_FORMAT_ERR("%s: Input file %s is not sorted at line %d (%s:%s)\n", name, in,
                                                 lineNumber, chromName.c_str(), posText.c_str()));
            }
            // When copying, the header is parsed from a duplicate of the buffered text at the
            // first record, then moved to the output. This happens only once.
            if (!headerKnown) {
                std::unique_ptr<IOHandle> text(buffer->dup());
                (void)header.read(text.get());
                headerKnown = true;
                flushHeaderBuffer();
            }
            // The contig order is set only for the first contig of the file.
            if (index->contigs().empty()) {
                // The first assembly (in name order) that names this contig gives the order.
                for (const auto& group : header.getContigs()) {
                    bool has = false;
                    for (const Contig& c : group.second) has = has || chromName == c.name;
                    if (has) {
                        index->setContigs(group.second);
                        break;
                    }
                }
            }
            contig = index->newContigIndex(chromName.c_str());
            // When copying, the start is the output position before this record is written. In
            // place, it is the input offset where this line begins.
            contig->start(out ? stream->seek(0, SEEK_CUR) : lineOffset);
        }
        uint64_t posValue = 0;
        if (!readNumber(cols.start[1], cols.length[1], posValue) || posValue == 0)
            throw RuntimeError(TV_FORMAT_ERR("%s: Invalid POS at line %d of file %s\n", name, lineNumber, in));
        // POS is 1-based and pos is 0-based. For example, POS 100 with REF "AC" gives pos 99 and
        // end 101.
        const uint32_t pos = uint32_t(posValue - 1);
        uint64_t end = pos + cols.length[3];
        if (cols.count >= 8) {
            size_t valueLength = 0;
            const char* endText = findEnd(cols.start[7], cols.length[7], valueLength);
            if (endText) {
                // END must not be before POS. With POS 100 and END=100, the range is [99, 100),
                // which is one base.
                if (!readNumber(endText, valueLength, end) || end < posValue)
                    throw RuntimeError(
                        TV_FORMAT_ERR("%s: Invalid END value at line %d of file %s\n", name, lineNumber, in));
            }
        }
        if (out && stream->write(line.data, size_t(n)) != n) throw writeFailed(stream);
        // A record whose range is empty, for example one with an empty REF and no END, is written
        // but not indexed.
        if (pos < end) {
            // Once the contig index has entries, a record starting before contig->pos means the
            // input is unsorted.
            if (contig->count > 0 && pos < contig->pos)
                throw RuntimeError(TV_FORMAT_ERR("%s: Input file %s is not sorted at line %d (%s:%d)\n", name, in,
                                                 lineNumber, contig->name.c_str(), int(pos + 1)));
            // When copying, the range goes through the cache, which sees the output stream. In
            // place, it is added directly with the input offset just past the line.
            if (out)
                cache.add(pos, uint32_t(end));
            else
                contig->add(pos, uint32_t(end), offset);
        }
    }
    // The last contig run is registered here, because no later chromosome change will do it.
    if (contig) registerContig();
    if (out) {
        // This writes the header even when the input has no records at all.
        flushHeaderBuffer();
        const int rc = output->close();
        if (rc != 0) throw writeFailed(output.get());
        output.reset();
    }
    // The index is saved last, so any earlier throw leaves no index behind.
    if (!index->save(indexed)) throw RuntimeError(TV_FORMAT_ERR("%s: Failed to save index", name));
}

}  // namespace talvoren
