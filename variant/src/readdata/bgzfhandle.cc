/*
 * Implements the BGZF block format over an owned inner IOHandle, with one z_stream per handle set
 * up for either inflate or deflate according to the inner handle's direction. A read loads one
 * member at a time: read_block reads the compressed member into a per-thread scratch buffer and
 * inflates it into block_, read_body copies bytes out of block_, and seek moves between virtual
 * offsets, optionally swapping block_ with a one-block cache. A write gathers data in block_, and
 * flush deflates it into scratch and writes the member. close then appends the end-of-file member.
 * copy and copy_rest move compressed members byte for byte and recompress only the partial blocks
 * at the edges. All failures set sticky error_bits_ that later calls check first.
 */
#include "readdata/bgzfhandle.h"

#include <zlib.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "readdata/bgzfhandle_async.h"
#include "readdata/crc32.h"

namespace talvoren {

// The empty member that close() appends and check_eof() compares against the end of the inner
// stream.
const unsigned char BGZFHandle::kEofBlock[kEofLength] = {
    0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x06, 0x00, 0x42, 0x43,
    0x02, 0x00, 0x1b, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

namespace {

// One compressed block per thread, allocated on first use, freed with the thread.
unsigned char* scratch() {
    // Serves as the compressed-member buffer for read_block, flush and the copy loops, so nothing
    // may stay in it between calls; being thread_local, handles used on different threads never
    // share it.
    thread_local std::unique_ptr<unsigned char[]> buf;
    if (!buf) buf.reset(new unsigned char[BGZFHandle::kBlockSize]);
    return buf.get();
}

bool dump_stats() {
    // The environment is read once, on the first call, and the answer is kept for the process.
    static const bool on = getenv("BGZF_DUMPSTAT") != nullptr;
    return on;
}

std::mutex& stats_mutex() {
    // Duplicates may be destroyed on other threads, so adding their counters into a shared parent
    // is serialised on this one mutex.
    static std::mutex m;
    return m;
}

// ID1 ID2 CM, FEXTRA (other flags ignored), XLEN 6, "BC", SLEN 2.
bool header_ok(const unsigned char* h) {
    return h[0] == 0x1f && h[1] == 0x8b && h[2] == 8 && (h[3] & 4) && h[10] == 6 && h[11] == 0 &&
           h[12] == 'B' && h[13] == 'C' && h[14] == 2 && h[15] == 0;
}

// The stored field is the member's total size minus one, so the largest field value 0xffff gives
// 65536, exactly kBlockSize.
int block_size_field(const unsigned char* h) { return (h[16] | h[17] << 8) + 1; }

// Little-endian: the value 0x01020304 is stored as bytes 04 03 02 01.
void put_le32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t get_le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Level from a mode for open(): first digit run, 0 with 'u', else `fallback`.
int open_level(const char* mode, int fallback) {
    // 'u' wins over any digit: "wb5" gives 5, "wbu9" gives 0 and "wb" gives fallback. atoi takes
    // the whole run, so "w12" gives 12, which the constructor then turns into -1.
    if (strchr(mode, 'u')) return 0;
    for (const char* p = mode; *p; ++p)
        if (*p >= '0' && *p <= '9') return atoi(p);
    return fallback;
}

}  // namespace

IOHandle* IOHandle::createAutoBGZF(const char* name, const char* mode) {
    IOHandle* h = create(name, mode);
    // Only names with a gz suffix are wrapped, with level -1 (library default); a failed create()
    // passes null through.
    if (h && has_gz_suffix(name)) h = new BGZFHandle(h, -1);
    return h;
}

BGZFHandle::BGZFHandle(IOHandle* inner, int level)
    : inner_(inner), level_(level), zs_(new z_stream_s()), block_(new unsigned char[kBlockSize]) {
    // A full block of kBlockData bytes must compress into the 64 KiB output buffer even at worst,
    // or deflate_block could not finish in one call.
    assert(compressBound(kBlockData) < kBlockSize && "compressBound(0xff00) < 0x10000");
    rw_mode_ = inner_ && inner_->is_write();
    if (level_ < 0 || level_ > 9) level_ = -1;
    // Window bits -15 select raw deflate without a zlib or gzip wrapper, because the BGZF header
    // and footer are written and parsed by hand. A failed init makes every later operation fail
    // through kZlibError.
    int r = rw_mode_ ? deflateInit2(zs_.get(), level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY)
                     : inflateInit2(zs_.get(), -15);
    if (r == Z_OK)
        zs_ready_ = true;
    else
        error_bits_ |= kZlibError;
    if (inner_) inner_->set_buffer_size(kBlockSize);
}

BGZFHandle::~BGZFHandle() {
    // Closes implicitly with its result discarded; callers that need the outcome must call close()
    // themselves.
    if (!closed_) (void)close();
    report_stats();
}

void BGZFHandle::report_stats() {
    if (!dump_stats()) return;
    uint64_t* c = stats_.counter;
    // A duplicate never prints: its four counters go into the root handle's Stats, which the root
    // prints when it is destroyed. Nothing is printed when the first counter is zero.
    if (parent_stats_) {
        std::lock_guard<std::mutex> lock(stats_mutex());
        for (int i = 0; i < 4; ++i) parent_stats_->counter[i] += c[i];
    } else if (!rw_mode_ && c[0]) {
        fprintf(stderr, "bgzf: %lu/%lu seeks/reads %lu/%lu caches/hits %ld\n", (unsigned long)c[0],
                (unsigned long)c[1], (unsigned long)c[2], (unsigned long)c[3],
                long(inner_ ? inner_->size() : -1));
    } else if (rw_mode_ && c[0]) {
        fprintf(stderr, "bgzf: %lu/%lu/%lu writes/cwaits/dwaits\n", (unsigned long)c[0],
                (unsigned long)c[1], (unsigned long)c[2]);
    }
}

void BGZFHandle::set_io_error(IOHandle* from) {
    error_bits_ |= kIOError;
    // With no handle to ask, the code comes from errno.
    error_ = from ? from->error() : errno;
}

IOHandle* BGZFHandle::dup() {
    // Only read handles can be duplicated, because a writer's position depends on blocks still
    // being gathered.
    if (rw_mode_ || !inner_) {
        error_bits_ |= kUsageError;
        return nullptr;
    }
    IOHandle* d = inner_->dup();
    if (!d) {
        set_io_error(inner_.get());
        return nullptr;
    }
    auto* h = new BGZFHandle(d, level_);
    if (cache_) h->set_cache(true);
    // Points every duplicate, including a duplicate of a duplicate, at the root's stats_, so the
    // root must be destroyed after all of its duplicates.
    h->parent_stats_ = parent_stats_ ? parent_stats_ : &stats_;
    return h;
}

IOHandle* BGZFHandle::open(const char* path, const char* mode) {
    if (!inner_) return nullptr;
    IOHandle* h = inner_->open(path, mode);
    if (!h) return nullptr;
    return new BGZFHandle(h, open_level(mode, level_));
}

int BGZFHandle::set_buffer_size(size_t bytes) {
    // A writer emits the data it has gathered before the inner buffering changes, and a failed
    // flush stops the change.
    if (rw_mode_ && flush() < 0) return -1;
    return inner_ ? inner_->set_buffer_size(bytes) : 0;
}

off_t BGZFHandle::size() { return inner_ ? inner_->size() : -1; }

long BGZFHandle::mtime() { return inner_ ? inner_->mtime() : -1; }

// Counts blocks handed to compression, not bytes: after 3 blocks with 10 bytes gathered it gives
// 3<<16|10 = 196618.
off_t BGZFHandle::voffset() { return off_t(block_index_) << 16 | block_offset_; }

const char* BGZFHandle::strerror() {
    if (error_bits_ & kIOError) {
        // error_ 0 under kIOError means a cut stream: data ended without the end member, or a
        // short read set no error code. Texts are chosen by priority: I/O, then header, then zlib,
        // then usage.
        if (error_ == 0) return "truncated file";
        // When the code came from the inner handle, that handle's own text is reused.
        if (inner_ && inner_->error() == error_) return inner_->strerror();
        return IOHandle::strerror();
    }
    if (error_bits_ & kHeaderError) return "corrupted or invalid header";
    if (error_bits_ & kZlibError) return "zlib error";
    if (error_bits_ & kUsageError) return "usage error";
    return inner_ ? inner_->strerror() : IOHandle::strerror();
}

// ---- reading ----

void BGZFHandle::set_cache(bool on) {
    if (rw_mode_) return;
    if (on && !cache_) {
        // Turning the cache on again keeps the existing buffer and its contents.
        cache_.reset(new unsigned char[kBlockSize]);
        cache_length_ = 0;
        cache_address_ = 0;
    } else if (!on) {
        cache_.reset();
        cache_length_ = 0;
    }
}

// Keeps the current block, left behind, for a later seek back to it.
void BGZFHandle::cache_store() {
    // Swapping keeps both buffers allocated. Clearing block_length_ forces the next read to load a
    // block.
    std::swap(block_, cache_);
    cache_length_ = block_length_;
    cache_address_ = block_address_;
    cache_next_ = next_address_;
    block_length_ = 0;
    stats_.counter[2]++;
}

int BGZFHandle::read_block() {
    // A nonzero length means a loaded block is being left, so reading restarts at offset 0. A zero
    // length means a seek set block_offset_ to the target inside the block about to be loaded.
    if (block_length_) block_offset_ = 0;  // after a seek the in-block offset is kept
    if (cache_) {
        // The next member to read is the cached one: the buffers are swapped instead of inflating
        // again, and the block being left becomes the cache.
        if (next_address_ == cache_address_ && cache_length_ > 0) {
            off_t hit = cache_address_, hit_next = cache_next_;
            std::swap(block_, cache_);
            std::swap(block_length_, cache_length_);
            cache_address_ = block_address_;
            cache_next_ = hit;
            block_address_ = hit;
            next_address_ = hit_next;
            // Puts the inner stream just past the cached member, where the following real read
            // must continue.
            if (inner_->seek(next_address_, SEEK_SET) < 0) {
                set_io_error(inner_.get());
                return -1;
            }
            stats_.counter[3]++;
            last_had_data_ = block_length_ > 0;
            return 1;
        }
        // The cache is replaced only by a block at a higher address than the one it holds.
        if (cache_address_ < block_address_ && block_length_ > 0) cache_store();
    }
    block_address_ = next_address_;
    if (!inner_) {
        error_bits_ |= kUsageError;
        return -1;
    }

    unsigned char* s = scratch();
    ssize_t got = inner_->read(s, kHeaderLength);
    if (got == 0) {
        block_length_ = 0;
        // Data not followed by an (end-of-file) empty block: the file was cut.
        if (last_had_data_) {
            error_bits_ |= kIOError;
            error_ = 0;
            return -1;
        }
        return 0;
    }
    // Any header shorter than 18 bytes fails; set_io_error copies the inner code, which is 0
    // (truncated) when the short read raised no error.
    if (got < 0 || got < kHeaderLength) {
        set_io_error(inner_.get());  // a short header without error code: truncated
        return -1;
    }
    int total = block_size_field(s);
    // A member must at least cover its 18-byte header and 8-byte footer, so totals below 26 are
    // rejected.
    if (!header_ok(s) || total < kHeaderLength + kFooterLength) {
        error_bits_ |= kHeaderError;
        return -1;
    }
    next_address_ += kHeaderLength;
    int rest = total - kHeaderLength;
    got = inner_->read(s + kHeaderLength, rest);
    if (got != rest) {
        set_io_error(inner_.get());
        return -1;
    }
    next_address_ += rest;
    stats_.counter[1]++;

    z_stream* zs = zs_.get();
    // The deflate data lies between the header and the footer. Of the footer, only the trailing
    // length field is checked against the inflated size.
    zs->next_in = s + kHeaderLength;
    zs->avail_in = unsigned(rest - kFooterLength);
    zs->next_out = block_.get();
    zs->avail_out = kBlockSize;
    int r = inflate(zs, Z_FINISH);
    int produced = kBlockSize - int(zs->avail_out);
    // The stream is reset whatever the outcome, so the next member starts from a fresh inflate
    // state.
    inflateReset(zs);
    if (r != Z_STREAM_END || get_le32(s + total - 4) != uint32_t(produced)) {
        error_bits_ |= kZlibError;
        return -1;
    }
    block_length_ = produced;
    // An empty member clears this flag, so reaching the end of the stream right after it counts as
    // a clean end.
    last_had_data_ = produced > 0;
    return 1;
}

template <bool kUntil>
ssize_t BGZFHandle::read_body(void* dst, size_t n, char delim) {
    // Only the usage bit is cleared here; any other bit fails the call at once.
    error_bits_ &= ~kUsageError;
    if (error_bits_) return -1;
    if (n == 0) return 0;
    assert(!rw_mode_ && "rw_mode == 0");
    char* out = static_cast<char*>(dst);
    size_t done = 0;
    while (done < n) {
        // Also runs after a seek that left nothing loaded; read_block then keeps the offset chosen
        // by the seek.
        if (block_offset_ >= block_length_) {
            int r = read_block();
            if (r < 0) return -1;
            if (r == 0) break;
            continue;  // empty blocks are passed over
        }
        size_t k = size_t(block_length_ - block_offset_);
        if (k > n - done) k = n - done;
        const unsigned char* from = block_.get() + block_offset_;
        bool found = false;
        if (kUntil) {
            // read_until stops after the delimiter and includes it. For the block "ab\ncd", n 10
            // and delim '\n', k becomes 3 and "ab\n" is returned. No terminator is added.
            if (const void* p = memchr(from, delim, k)) {
                k = size_t(static_cast<const unsigned char*>(p) - from) + 1;
                found = true;
            }
        }
        memcpy(out + done, from, k);
        block_offset_ += int(k);
        done += k;
        if (found) break;
    }
    // Moves a fully read block's position to the next member's start. Reading all of a 100-byte
    // block at address 0 then reports next_address_<<16 instead of 0<<16|100.
    if (block_length_ > 0 && block_offset_ == block_length_) {
        // Used up: the position moves to the next block's start (offset 0).
        if (cache_ && cache_address_ < block_address_) cache_store();
        block_address_ = next_address_;
        block_length_ = block_offset_ = 0;
    }
    return ssize_t(done);
}

ssize_t BGZFHandle::read(void* dst, size_t n) { return read_body<false>(dst, n, 0); }

ssize_t BGZFHandle::read_until(void* dst, size_t n, char delim) { return read_body<true>(dst, n, delim); }

off_t BGZFHandle::seek(off_t pos, int whence) {
    if (pos == 0 && whence == SEEK_CUR) {
        // A writer must wait for asynchronous blocks so that block_address_ is a real file
        // address.
        if (rw_mode_ && sync() < 0) return -1;
        return block_address_ << 16 | block_offset_;
    }
    if (rw_mode_ || whence != SEEK_SET || !inner_) {
        error_bits_ |= kUsageError;
        return -1;
    }
    // Splits a virtual offset: (1000<<16)|5 gives file address 1000 and offset 5.
    off_t addr = pos >> 16;
    int off = int(pos & 0xffff);
    // Within the current block only the offset changes, with no inner seek and no count; if
    // nothing is loaded, the next read_block keeps this offset.
    if (addr == block_address_) {
        block_offset_ = off;
        return pos;
    }
    if (cache_ && addr == cache_address_ && cache_length_ > 0) {
        off_t cached_next = cache_next_;
        std::swap(block_, cache_);
        std::swap(block_length_, cache_length_);
        cache_address_ = block_address_;
        cache_next_ = next_address_;
        block_address_ = addr;
        next_address_ = cached_next;
        stats_.counter[3]++;
        last_had_data_ = block_length_ > 0;
    } else {
        // Leaving a loaded block stores it in the cache when it lies after the cached one.
        if (cache_ && block_address_ > cache_address_ && block_length_ > 0) cache_store();
        block_address_ = next_address_ = addr;
        block_length_ = 0;
        last_had_data_ = false;  // unknown: the seek target may be the stream's end
    }
    block_offset_ = off;
    stats_.counter[0]++;
    // After a hit, this reaches the member following the cached block; after a miss, it reaches
    // the target member itself.
    if (inner_->seek(next_address_, SEEK_SET) < 0) {
        set_io_error(inner_.get());
        return -1;
    }
    return pos;
}

bool BGZFHandle::check_eof() {
    // Needs a seekable inner stream, and puts back the read position it found. Any failed seek,
    // short read or mismatch gives false.
    if (!inner_ || inner_->size() < kEofLength) return false;
    off_t p = inner_->seek(0, SEEK_CUR);
    if (p < 0 || inner_->seek(-kEofLength, SEEK_END) < 0) return false;
    unsigned char tail[kEofLength];
    ssize_t got = inner_->read(tail, kEofLength);
    bool back = inner_->seek(p, SEEK_SET) == p;
    return got == kEofLength && back && memcmp(tail, kEofBlock, kEofLength) == 0;
}

// ---- writing ----

int BGZFHandle::deflate_block(z_stream_s* zs, unsigned char* out, const unsigned char* data, int length) {
    // The size bytes at 16 and 17 start as zero and are patched once the compressed length is
    // known.
    static const unsigned char header[kHeaderLength] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff,
                                                        6,    0,    'B', 'C', 2, 0, 0, 0};
    memcpy(out, header, kHeaderLength);
    zs->next_in = const_cast<unsigned char*>(data);
    zs->avail_in = unsigned(length);
    zs->next_out = out + kHeaderLength;
    // Leaves 8 bytes at the end of the buffer for the CRC-32 and length footer.
    zs->avail_out = kBlockSize - kHeaderLength - kFooterLength;
    // crc32_select(0, nullptr, 0) yields the initial CRC value that the data is then folded into.
    uint32_t crc = crc32_select(crc32_select(0, nullptr, 0), data, size_t(length));
    int r = deflate(zs, Z_FINISH);
    // total = header + compressed bytes + footer, because avail_out started 26 bytes below
    // kBlockSize. With 100 compressed bytes, total is 126 and the stored size field is 125.
    int total = kBlockSize - int(zs->avail_out);
    deflateReset(zs);
    if (r != Z_STREAM_END) return -1;
    put_le32(out + total - 8, crc);
    put_le32(out + total - 4, uint32_t(length));
    out[16] = uint8_t((total - 1) & 0xff);
    out[17] = uint8_t((total - 1) >> 8);
    return total;
}

ssize_t BGZFHandle::write(const void* src, size_t n) {
    error_bits_ &= ~kUsageError;
    if (error_bits_) return -1;
    if (!rw_mode_) {
        error_bits_ |= kUsageError;
        return -1;
    }
    const unsigned char* in = static_cast<const unsigned char*>(src);
    for (size_t left = n; left > 0;) {
        // Each block takes at most kBlockData bytes. Writing 70000 bytes into an empty block
        // flushes 65280 and leaves 4720 gathered. If a flush fails midway, -1 is returned although
        // earlier blocks were already written.
        size_t k = size_t(kBlockData - block_offset_);
        if (k > left) k = left;
        memcpy(block_.get() + block_offset_, in, k);
        block_offset_ += int(k);
        in += k;
        left -= k;
        if (block_offset_ == kBlockData && flush() < 0) return -1;
    }
    return ssize_t(n);
}

int BGZFHandle::flush() {
    error_bits_ &= ~kUsageError;
    if (error_bits_) return -1;
    if (!rw_mode_) {
        error_bits_ |= kUsageError;
        return -1;
    }
    // An empty gather writes nothing; only close() emits an empty member.
    if (block_offset_ == 0) return 0;
    if (async_) return async_flush();
    unsigned char* out = scratch();
    int total = deflate_block(zs_.get(), out, block_.get(), block_offset_);
    if (total < 0) {
        error_bits_ |= kZlibError;
        return -1;
    }
    if (inner_->write(out, size_t(total)) != total) {
        set_io_error(inner_.get());
        return -1;
    }
    // A synchronous block is written and accounted for at once, so both counters advance together.
    block_address_ += total;
    block_async_++;
    block_index_++;
    block_offset_ = 0;
    return 0;
}

int BGZFHandle::flush_try(size_t n) {
    // For example, 65000 bytes gathered plus a 300-byte record gives 65300 > 65280, so the record
    // starts a fresh block instead of straddling two.
    if (size_t(block_offset_) + n > size_t(kBlockData)) return flush();
    return 0;
}

int BGZFHandle::close() {
    // A repeated close neither flushes nor closes the inner handle again; it only reports whether
    // a sticky error was set.
    if (closed_) return error_bits_ & ~kUsageError ? -1 : 0;
    closed_ = true;
    if (!inner_) return 0;
    int result = 0;
    if (rw_mode_) {
        int flushed = flush();
        // Asynchronous blocks are drained even after a failure: their tasks
        // still use the inner handle and the block buffers.
        int drained = set_async(nullptr, nullptr, nullptr, nullptr);
        if (flushed < 0 || drained < 0) {
            result = -1;
        } else if (inner_->write(kEofBlock, kEofLength) != kEofLength || inner_->flush() < 0) {
            set_io_error(inner_.get());
            result = -1;
        } else {
            block_address_ += kEofLength;
            block_async_++;
            block_index_++;
            block_offset_ = 0;
        }
        if (zs_ready_) deflateEnd(zs_.get());
    } else {
        error_bits_ &= ~kUsageError;
        if (zs_ready_) inflateEnd(zs_.get());
        // Closing a read handle fails if any sticky error was raised earlier.
        if (error_bits_) result = -1;
    }
    zs_ready_ = false;
    // The inner handle is closed in every path, but its failure is reported only when nothing
    // failed before.
    if (inner_->close() < 0 && result == 0) {
        set_io_error(inner_.get());
        result = -1;
    }
    return result;
}

// ---- block copy ----

bool BGZFHandle::load_block_at(off_t address) {
    // Otherwise read_block loads the member at next_address_, which the preceding seek set to this
    // address or swapped in from the cache.
    if (block_length_ > 0 && block_address_ == address) return true;
    return read_block() > 0;
}

// Returns -1 for bad arguments, -2 when the source fails (its bits set) and -3 when this writer
// fails. Partial blocks at either end are inflated and recompressed; whole members in between are
// copied unchanged.
int BGZFHandle::copy(IOHandle* src_handle, off_t from, off_t to, OffsetMap* offsets) {
    auto* src = dynamic_cast<BGZFHandle*>(src_handle);
    if (!src || src->rw_mode_ || !src->inner_) {
        error_ = EINVAL;
        return -1;
    }
    if (src->seek(from, SEEK_SET) < 0) return -2;
    const off_t to_addr = to >> 16;
    const int to_off = int(to & 0xffff);
    const off_t from_addr = from >> 16;
    const int from_off = int(from & 0xffff);

    if (from_off > 0) {
        if (!src->load_block_at(from_addr)) return -2;
        // The piece ends at to's offset when both ends share a block; otherwise it runs to the end
        // of that block.
        int end = to_addr == from_addr ? to_off : src->block_length_;
        int d = end - from_off;
        if (d < 0 || end > src->block_length_) {
            error_ = EINVAL;
            return -1;
        }
        // Flushes first if the piece would not fit, then syncs so that the recorded destination
        // offset is a real one.
        if (block_offset_ + d > kBlockData && flush() < 0) return -3;
        if (sync() < 0) return -3;
        if (offsets) (*offsets)[from] = block_address_ << 16 | block_offset_;
        if (write(src->block_.get() + from_off, size_t(d)) < 0) return -3;
        if (to_addr == from_addr) {
            src->block_offset_ += d;
            return 0;
        }
        // The source moves to the start of the next member, and `from` becomes that member's
        // virtual offset, with offset 0.
        src->block_address_ = src->next_address_;
        src->block_length_ = src->block_offset_ = 0;
        from = src->block_address_ << 16;
    }

    // Raw members must start on a destination block boundary at a known address, so the gather is
    // emptied and asynchronous work awaited.
    if (flush() < 0 || sync() < 0) return -3;
    if (offsets) (*offsets)[from] = block_address_ << 16;

    if (src->inner_->seek(src->block_address_, SEEK_SET) < 0) {
        src->set_io_error(src->inner_.get());
        return -2;
    }
    // Leaves the source as if it had just been seeked to `to`: the read_block below loads the
    // member at to_addr and keeps offset to_off.
    src->block_length_ = 0;
    src->block_offset_ = to_off;
    src->next_address_ = to_addr;
    src->last_had_data_ = false;

    unsigned char* s = scratch();
    // Stops once the source address reaches to_addr, which must therefore be a member boundary.
    // Raw members skip compression, so both block counters advance per member.
    while (src->block_address_ < to_addr) {
        ssize_t got = src->inner_->read(s, kHeaderLength);
        if (got < kHeaderLength) {
            src->set_io_error(src->inner_.get());  // the range runs past the data
            return -2;
        }
        int total = block_size_field(s);
        if (!header_ok(s) || total < kHeaderLength + kFooterLength) {
            src->error_bits_ |= kHeaderError;
            return -2;
        }
        int rest = total - kHeaderLength;
        if (src->inner_->read(s + kHeaderLength, rest) != rest) {
            src->set_io_error(src->inner_.get());
            return -2;
        }
        src->block_address_ += total;
        if (inner_->write(s, size_t(total)) != total) {
            set_io_error(inner_.get());
            return -3;
        }
        block_address_ += total;
        block_index_++;
        block_async_++;
    }
    // Later asynchronous blocks must be numbered after the raw members just written.
    if (async_) async_->set_output_index(block_index_);

    if (to_off > 0) {
        // The head of the block at `to`, up to to_off, goes through write and is recompressed.
        if (src->read_block() <= 0) return -2;
        if (write(src->block_.get(), size_t(to_off)) < 0) return -3;
    }
    return 0;
}

int BGZFHandle::copy_rest(BGZFHandle* dst) {
    error_bits_ &= ~kUsageError;
    if (error_bits_ || rw_mode_ || !inner_) {
        if (!error_bits_) error_bits_ |= kUsageError;
        return -1;
    }
    // A seek that left an offset inside an unloaded block needs that block inflated so that its
    // tail can be sent; with offset 0 the raw copy starts at the member itself.
    if (block_length_ == 0 && block_offset_ > 0 && read_block() < 0) return -1;
    if (block_offset_ < block_length_ &&
        dst->write(block_.get() + block_offset_, size_t(block_length_ - block_offset_)) < 0)
        return -1;
    // The recompressed tail must be written out and awaited before raw members are appended to
    // dst.
    if (dst->flush() < 0 || dst->sync() < 0) return -1;
    bool open_end = last_had_data_;  // the last block seen held data
    block_address_ = next_address_;
    block_length_ = block_offset_ = 0;
    // The inner stream is seeked only when its position differs from the next member's address.
    if (inner_->seek(0, SEEK_CUR) != next_address_ && inner_->seek(next_address_, SEEK_SET) < 0) {
        set_io_error(inner_.get());
        return -1;
    }
    unsigned char* s = scratch();
    for (;;) {
        ssize_t got = inner_->read(s, kHeaderLength);
        if (got == 0) break;
        if (got < kHeaderLength) {
            set_io_error(inner_.get());
            return -1;
        }
        int total = block_size_field(s);
        if (!header_ok(s) || total < kHeaderLength + kFooterLength) {
            error_bits_ |= kHeaderError;
            return -1;
        }
        int rest = total - kHeaderLength;
        if (inner_->read(s + kHeaderLength, rest) != rest) {
            set_io_error(inner_.get());
            return -1;
        }
        // The length field of each copied member decides: the end member holds 0, so the stream
        // ends cleanly only if its last member is empty.
        open_end = get_le32(s + total - 4) != 0;
        next_address_ += total;
        block_address_ = next_address_;
        if (dst->inner_->write(s, size_t(total)) != total) {
            dst->set_io_error(dst->inner_.get());
            return -1;
        }
        dst->block_address_ += total;
        dst->block_index_++;
        dst->block_async_++;
    }
    if (dst->async_) dst->async_->set_output_index(dst->block_index_);
    // Reading ends with nothing loaded at the end of the source stream.
    last_had_data_ = false;
    if (open_end) {
        // The source ended on a block with data: no end marker, the file was cut.
        error_bits_ |= kIOError;
        error_ = 0;
        return -1;
    }
    return 0;
}

}  // namespace talvoren
