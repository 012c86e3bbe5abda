/*
 * Reads and writes the BAM binary layer over a BGZF stream: magic, header text and contig list,
 * then length-prefixed records. open wraps the byte stream in a BGZFHandle that owns it from then
 * on; readHeader installs a header owned by this handle, and bam_read1 checks each record's contig
 * index against it. Fixed fields are decoded and encoded little-endian by hand with get_i32 and
 * put_u32, while the variable data goes through bam_swap_data only when swap is set on a
 * big-endian host. dup makes a second handle that shares the header and index without owning them.
 * Failures are recorded with setError and returned as -1; a few paths throw RuntimeError.
 */
#include "readdata/bamimpl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/bam_index.h"
#include "readdata/bam_text.h"
#include "readdata/bgzfhandle.h"

namespace talvoren {

namespace {

// The fourth byte is the value 1, not the character '1'.
constexpr char kBamMagic[4] = {'B', 'A', 'M', 1};
// Header pieces are read in steps of this size, so that a length word that
// runs past the file allocates no more than the data that is really there.
constexpr size_t kHeaderStep = 1 << 20;
// Record data beyond this size is likewise read in steps.
constexpr size_t kRecordStep = 64 << 20;

// Assembles a little-endian word whatever the host order.
int32_t get_i32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}

uint32_t get_u32(const uint8_t* p) { return static_cast<uint32_t>(get_i32(p)); }

// E.g. 0x01020304 is stored as 04 03 02 01.
void put_u32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void free_header(bam_header_t* h) {
    // bam_header_init callocs the structure, so its contents go first and then the structure
    // itself.
    bam_header_destroy(h);
    std::free(h);
}

}  // namespace

// swap is true only on a big-endian host.
BAMImpl::BAMImpl(const char* p) : BAMHandle(p, "BAM", nullptr), swap(bam_is_big_endian()) {}

BAMImpl::BAMImpl(IOHandle* s, const char* p) : BAMHandle(p, "BAM", s), swap(bam_is_big_endian()) {}

BAMImpl::~BAMImpl() {
    // The header is freed only when owned, so a duplicate leaves its parent's header alone; a
    // failing close is recorded, not thrown.
    if (ownsHeader && header) free_header(header);
    header = nullptr;
    if (bgzf && bgzf->close() < 0) streamError();
    delete bgzf;
    bgzf = nullptr;
}

// Requires bgzf to be set.
void BAMImpl::streamError() { setError(bgzf->error(), bgzf->strerror()); }

int BAMImpl::open(const char* mode) {
    // A stream handed to the constructor is used as is; otherwise path is opened and failure
    // throws.
    IOHandle* inner = stream;
    if (!inner) {
        inner = IOHandle::create(path.c_str(), mode);
        if (!inner)
            throw RuntimeError(TV_FORMAT_ERR("Failed to open %s: %s\n", path.c_str(), std::strerror(errno)));
    }
    // The BGZF layer owns the byte stream from here on.
    stream = nullptr;
    bgzf = new BGZFHandle(inner, mode2level(mode));
    return 0;
}

int BAMImpl::close() {
    if (!bgzf) return 0;
    // After a failed close bgzf is kept and the error recorded.
    if (bgzf->close() < 0) {
        streamError();
        return -1;
    }
    delete bgzf;
    bgzf = nullptr;
    return 0;
}

void BAMImpl::shareInto(BAMImpl& d) {
    // Throws, deleting the duplicate stream, when it cannot be made or reports an error. d gets
    // the index and header without ownership and sends its statistics to this handle, so this
    // handle must outlive d's use of them.
    IOHandle* s = bgzf->dup();
    if (!s || s->error()) {
        const std::string why = s ? s->strerror() : bgzf->strerror();
        delete s;
        throw RuntimeError(TV_FORMAT_ERR("Failed to re-open %s: %s\n", path.c_str(), why.c_str()));
    }
    d.bgzf = static_cast<BGZFHandle*>(s);
    d.format = format;
    d.reference = reference;
    d.index = index;
    d.ownsIndex = 0;
    // The header is shared read-only so that the duplicate checks contig
    // numbers like its parent.
    d.header = header;
    d.ownsHeader = false;
    d.statsTarget = this;
}

BAMHandle* BAMImpl::dup() {
    // Null when not open; the unique_ptr frees d if shareInto throws.
    if (!bgzf) return nullptr;
    std::unique_ptr<BAMImpl> d(new BAMImpl(path.c_str()));
    shareInto(*d);
    return d.release();
}

int BAMImpl::setAsync(thread_coop* pool, IOHandle::WrittenFn onBlock, void* arg, IOHandle::BudgetFn estimate) {
    return bgzf ? bgzf->set_async(pool, onBlock, arg, estimate) : 0;
}

BAMHandle::FetchState* BAMImpl::newFetchState() { return new BAMImpl::FetchState(this); }

bool BAMImpl::headerBytes(void* dst, size_t n) {
    // Reads exactly n bytes; a short read without a stream error counts as an invalid header, and
    // n of 0 succeeds without reading.
    const ssize_t r = n ? bgzf->read(dst, n) : 0;
    if (r == static_cast<ssize_t>(n)) return true;
    if (r < 0 || bgzf->error())
        streamError();
    else
        setError(kInvalidHeader, "Invalid BAM header");
    return false;
}

bool BAMImpl::headerInt(int32_t& v) {
    uint8_t raw[4];
    if (!headerBytes(raw, 4)) return false;
    v = get_i32(raw);
    return true;
}

int BAMImpl::readHeader() {
    if (!bgzf) {
        setError(EBADF, "file not open");
        return -1;
    }
    // Seeking to 0 lets the header be read again at any time.
    if (bgzf->seek(0, SEEK_SET) < 0) {
        streamError();
        return -1;
    }
    char magic[4];
    const ssize_t r = bgzf->read(magic, 4);
    if (r < 0) {
        streamError();
        return -1;
    }
    if (r < 4 || std::memcmp(magic, kBamMagic, 4) != 0) {
        setError(kInvalidHeader, "Invalid BAM header");
        return -1;
    }
    bam_header_t* h = bam_header_init();
    // The header is installed before anything is read, so on a later failure the partly filled
    // header is still owned here and freed by the destructor.
    header = h;
    ownsHeader = true;
    auto invalid = [&]() {
        setError(kInvalidHeader, "Invalid BAM header");
        return -1;
    };

    int32_t textLen;
    if (!headerInt(textLen)) return -1;
    if (textLen < 0) return invalid();
    std::string text;
    // The text grows only as bytes arrive; e.g. 2.5 MiB is read as 1, 1 and 0.5 MiB steps.
    for (size_t done = 0; done < size_t(textLen);) {
        const size_t step = std::min(size_t(textLen) - done, kHeaderStep);
        text.resize(done + step);
        if (!headerBytes(&text[done], step)) return -1;
        done += step;
    }
    // calloc adds the NUL; text_len excludes it.
    h->text = static_cast<char*>(std::calloc(text.size() + 1, 1));
    std::memcpy(h->text, text.data(), text.size());
    h->text_len = static_cast<uint32_t>(text.size());

    int32_t nRef;
    if (!headerInt(nRef)) return -1;
    if (nRef < 0) return invalid();
    // Arrays grow with the contigs actually read; they become the header's at the end.
    std::vector<char*> names;
    std::vector<uint32_t> lens;
    auto adopt = [&]() {
        h->target_count = static_cast<int32_t>(names.size());
        // At least one element is allocated, so malloc never gets 0.
        h->target_names = static_cast<char**>(std::malloc(std::max<size_t>(names.size(), 1) * sizeof(char*)));
        h->target_lens = static_cast<uint32_t*>(std::malloc(std::max<size_t>(lens.size(), 1) * sizeof(uint32_t)));
        if (!names.empty()) std::memcpy(h->target_names, names.data(), names.size() * sizeof(char*));
        if (!lens.empty()) std::memcpy(h->target_lens, lens.data(), lens.size() * sizeof(uint32_t));
    };
    std::string name;
    for (int32_t i = 0; i < nRef; ++i) {
        int32_t nameLen = 0;
        bool ok = headerInt(nameLen);
        // A zero or negative name length sets the invalid-header error and ends the loop through
        // the failure path.
        if (ok && nameLen <= 0) {
            invalid();
            ok = false;
        }
        name.clear();
        for (size_t done = 0; ok && done < size_t(nameLen);) {
            const size_t step = std::min(size_t(nameLen) - done, kHeaderStep);
            name.resize(done + step);
            ok = headerBytes(&name[done], step);
            done += step;
        }
        uint8_t raw[4];
        if (ok) ok = headerBytes(raw, 4);
        // On any failure the contigs completed so far become the header's, so their names are
        // freed with it.
        if (!ok) {
            lens.resize(names.size());
            adopt();
            return -1;
        }
        // calloc adds a NUL after the bytes read from the file.
        char* copy = static_cast<char*>(std::calloc(name.size() + 1, 1));
        std::memcpy(copy, name.data(), name.size());
        names.push_back(copy);
        lens.push_back(get_u32(raw));
    }
    adopt();
    if (bgzf->error()) {
        streamError();
        return -1;
    }
    return 0;
}

int BAMImpl::writeHeader() {
    // A null header writes an empty one, with no text and no contigs. The write calls' results are
    // not looked at; failures surface through flush and error() at the end.
    const bam_header_t* h = header;
    uint8_t word[4];
    bgzf->write(kBamMagic, 4);
    put_u32(word, h ? h->text_len : 0);
    bgzf->write(word, 4);
    if (h && h->text_len) bgzf->write(h->text, h->text_len);
    const int32_t n = h ? h->target_count : 0;
    put_u32(word, static_cast<uint32_t>(n));
    bgzf->write(word, 4);
    for (int32_t i = 0; i < n; ++i) {
        const size_t len = std::strlen(h->target_names[i]);
        // The stored name length includes the NUL.
        put_u32(word, static_cast<uint32_t>(len + 1));
        bgzf->write(word, 4);
        bgzf->write(h->target_names[i], len + 1);
        put_u32(word, h->target_lens[i]);
        bgzf->write(word, 4);
    }
    if (bgzf->flush() < 0 || bgzf->error()) {
        streamError();
        return -1;
    }
    return 0;
}

int BAMImpl::skipHeader() {
    // Reads past the header and discards it, keeping the current header and its ownership; like
    // readHeader it starts from offset 0.
    bam_header_t* kept = header;
    const bool keptOwned = ownsHeader;
    header = nullptr;
    const int r = readHeader();
    if (header) free_header(header);
    header = kept;
    ownsHeader = keptOwned;
    return r;
}

int BAMImpl::seekNoCoor() {
    // Only a BamIndex serves here. When the index carries the metadata and the offset is
    // UINT64_MAX, the stream is left just past the header.
    const BamIndex* bai = dynamic_cast<const BamIndex*>(index);
    if (!bai) return -1;
    const std::pair<uint64_t, bool> where = bai->noCoorOffset(0);
    if (where.second && where.first == UINT64_MAX) return skipHeader();
    if (bgzf->seek(static_cast<off_t>(where.first), SEEK_SET) < 0) {
        streamError();
        return -1;
    }
    if (where.second) return 0;
    // Without metadata the offset is the end of the last indexed chunk: read on
    // to the first record without coordinate.
    int64_t resume = tell();
    bam1_t* b = bam_init1();
    int r;
    while ((r = bam_read1(b)) > 0 && b->core.tid >= 0) resume = tell();
    bam_destroy1(b);
    if (r < 0) return -1;
    if (bgzf->seek(static_cast<off_t>(resume), SEEK_SET) < 0) {
        streamError();
        return -1;
    }
    return 0;
}

int BAMImpl::bam_read1(bam1_t*& b) {
    // Returns 0 at a clean end of file, -1 on error, else the bytes consumed, block size + 4; a
    // null b is allocated first. The fixed part is 36 bytes: the block size and 32 core bytes, so
    // a block of 32 or less is rejected.
    if (!b) b = bam_init1();
    if (!bgzf) {
        setError(EBADF, "file not open");
        return -1;
    }
    auto corrupted = [&]() {
        setError(kCorrupted, "corrupted or truncated");
        return -1;
    };
    uint8_t raw[36];
    const ssize_t got = bgzf->read(raw, 4);
    if (got == 0) return 0;
    if (got != 4) return corrupted();
    if (bgzf->read(raw + 4, 32) != 32) return corrupted();
    const int32_t blockSize = get_i32(raw);
    if (blockSize <= 32) return corrupted();

    bam1_core_t& c = b->core;
    c.tid = get_i32(raw + 4);
    c.pos = get_i32(raw + 8);
    // The word holds bin << 16 | mapq << 8 | qname_len.
    const uint32_t binMqNl = get_u32(raw + 12);
    c.bin = static_cast<uint16_t>(binMqNl >> 16);
    c.mapq = static_cast<uint8_t>(binMqNl >> 8);
    c.qname_len = static_cast<uint8_t>(binMqNl);
    // A name needs at least one character and its NUL.
    if (c.qname_len < 2) {
        setError(kEmptyName, "empty query name");
        return -1;
    }
    const uint32_t flagNc = get_u32(raw + 16);
    c.cigar_count = static_cast<uint16_t>(flagNc);
    c.flag = static_cast<uint16_t>(flagNc >> 16);
    c.seq_len = get_i32(raw + 20);
    c.mtid = get_i32(raw + 24);
    c.mpos = get_i32(raw + 28);
    c.isize = get_i32(raw + 32);

    // The lengths of name, CIGAR, bases and qualities must fit the block.
    const int64_t dataLen = int64_t(blockSize) - 32;
    // E.g. block size 100, 2 CIGAR words, qname_len 10, seq_len 20: dataLen 68 and aux 68 - 8 - 10
    // - 20 - 10 = 20.
    const int64_t auxLen = dataLen - 4 * int64_t(c.cigar_count) - c.qname_len -
                           (c.seq_len < 0 ? 0 : int64_t(c.seq_len) + (int64_t(c.seq_len) + 1) / 2);
    if (c.seq_len < 0 || auxLen < 0) return corrupted();

    // The buffer grows only as far as data is read, in kRecordStep chunks, so a huge block size on
    // a truncated file fails before its full size is allocated.
    for (int64_t done = 0; done < dataLen;) {
        const int64_t upto = dataLen - done > int64_t(kRecordStep) ? done + int64_t(kRecordStep) : dataLen;
        if (bam_grow(b, size_t(upto)) < 0) return corrupted();
        if (bgzf->read(b->data + done, size_t(upto - done)) != upto - done) return corrupted();
        done = upto;
    }
    b->data_len = static_cast<int32_t>(dataLen);
    b->aux_len = static_cast<int32_t>(auxLen);
    // The name must end with its NUL at qname_len - 1.
    if (b->data[c.qname_len - 1] != 0) return corrupted();
    if (swap) bam_swap_data(b, true);
    // The cached end is set here; without CIGAR it is pos + 1.
    b->end = c.cigar_count ? bam_calend(&c, bam1_cigar(b)) : static_cast<uint32_t>(c.pos + 1);

    // Checked only when a header is present; -1 is the one negative index allowed.
    if (header && (c.tid >= header->target_count || c.tid < -1)) {
        std::fprintf(stderr, err_fmt(TV_ERRFMT("Corrupt bam: read %s has out of bound tid %d in bam file %s\n")),
                     bam1_qname(b), c.tid, path.c_str());
        setError(kBadTid, "out of bound tid");
        return -1;
    }
    return blockSize + 4;
}

int BAMImpl::writeRecord(const bam1_t* b, int dataLen, const uint8_t* data) {
    const bam1_core_t& c = b->core;
    if (c.qname_len < 2) {
        setError(kEmptyName, "output empty query name");
        return -1;
    }
    uint8_t block[36];
    // The block size counts the 32 core bytes after the size word.
    put_u32(block, static_cast<uint32_t>(dataLen + 32));
    put_u32(block + 4, static_cast<uint32_t>(c.tid));
    put_u32(block + 8, static_cast<uint32_t>(c.pos));
    put_u32(block + 12, uint32_t(c.bin) << 16 | uint32_t(c.mapq) << 8 | c.qname_len);
    put_u32(block + 16, uint32_t(c.flag) << 16 | c.cigar_count);
    put_u32(block + 20, static_cast<uint32_t>(c.seq_len));
    put_u32(block + 24, static_cast<uint32_t>(c.mtid));
    put_u32(block + 28, static_cast<uint32_t>(c.mpos));
    put_u32(block + 32, static_cast<uint32_t>(c.isize));
    // The full 36 + dataLen bytes are passed to flush_try before anything is written; a negative
    // result ends the write.
    if (bgzf->flush_try(size_t(dataLen) + 36) < 0) return -1;
    if (swap) {
        // Swap a copy of the data; the caller's record stays in host order.
        bam1_t copy = *b;
        std::vector<uint8_t> bytes(data, data + dataLen);
        copy.data = bytes.data();
        copy.data_len = dataLen;
        bam_swap_data(&copy, false);
        if (bgzf->write(block, 36) < 0 || bgzf->write(bytes.data(), dataLen) < 0) return -1;
    } else if (bgzf->write(block, 36) < 0 || (dataLen && bgzf->write(data, dataLen) < 0)) {
        return -1;
    }
    if (bgzf->error()) return -1;
    return dataLen + 36;
}

int BAMImpl::write(const bam1_t* b) {
    const int r = writeRecord(b, b->data_len, b->data);
    // The error is recorded here only when the stream reports one; the empty-name error was
    // already set.
    if (r < 0 && bgzf->error()) streamError();
    return r;
}

// The offset as the BGZF layer reports it, the kind that seek takes; 0 when not open.
int64_t BAMImpl::tell() { return bgzf ? static_cast<int64_t>(bgzf->seek(0, SEEK_CUR)) : 0; }

int BAMImpl::seek(int64_t voffset) {
    if (!bgzf) return -1;
    return bgzf->seek(static_cast<off_t>(voffset), SEEK_SET) < 0 ? -1 : 0;
}

int BAMImpl::flush() {
    if (!bgzf) return 0;
    if (bgzf->flush() < 0) {
        streamError();
        return -1;
    }
    return 0;
}

void BAMImpl::setIndex(BamIndexBase* idx) {
    // The index is installed before the contig check, which throws when a contig length is out of
    // range.
    BAMHandle::setIndex(idx);
    if (!checkBamIndexContigs(header))
        throw RuntimeError(TV_FORMAT_ERR("Failed to create bam index for BAM file %s, contig length out of range\n",
                                         path.c_str()));
}

int64_t BAMImpl::readCount() {
    // 0 without a BamIndex.
    const BamIndex* bai = dynamic_cast<const BamIndex*>(index);
    return bai ? static_cast<int64_t>(bai->readCount()) : 0;
}

void BAMImpl::reserve(int n) {
    // Requires an open stream; failure throws with the stream's message.
    if (bgzf->flush_try(size_t(n)) < 0)
        throw RuntimeError(TV_FORMAT_ERR("Failed to write to %s: %s\n", path.c_str(), bgzf->strerror()));
}

}  // namespace talvoren
