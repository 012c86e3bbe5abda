#pragma once
// BGZFHandle: the BGZF block-gzip format (gzip members of at most 64 KiB of
// data, each naming its compressed size in a "BC" extra subfield, closed by an
// empty end-of-file member) over an inner handle it owns.
//
// Positions are virtual offsets: (block file address << 16) | offset in the
// block. Reading offers random access by them and an optional one-block cache;
// writing gathers 65,280 bytes per block, optionally compressing blocks on the
// task pool (set_async), and copy() appends a range of another BGZF stream by
// moving whole blocks without recompressing them.
//
// Failures set bits of error() (kZlibError, kHeaderError, kIOError,
// kUsageError) and return -1 or null; only the usage bit is transient (the next
// read, write, flush or sync clears it), the others make every later
// operation fail. strerror() gives the text callers embed in their messages.

#include <cstdint>
#include <memory>

#include "readdata/iohandle.h"

struct z_stream_s;

namespace talvoren {

class BGZFHandle : public IOHandle {
public:
    enum ErrorBit { kZlibError = 1, kHeaderError = 2, kIOError = 4, kUsageError = 8 };
    static constexpr int kBlockSize = 0x10000;   // uncompressed and compressed buffer size
    static constexpr int kBlockData = 0xff00;    // data bytes per written block
    static constexpr int kHeaderLength = 18;
    static constexpr int kFooterLength = 8;
    static constexpr int kEofLength = 28;
    static const unsigned char kEofBlock[kEofLength];

    // Takes ownership of `inner` (may be null: a read handle that fails every
    // read); its direction is the inner handle's. Levels outside 0..9 mean the
    // library default.
    BGZFHandle(IOHandle* inner, int level);
    ~BGZFHandle() override;

    // Read handles only: a new handle over the inner handle's dup at offset 0.
    IOHandle* dup() override;
    IOHandle* open(const char* path, const char* mode) override;
    int close() override;
    int set_buffer_size(size_t bytes) override;
    ssize_t read(void* dst, size_t n) override;
    ssize_t read_until(void* dst, size_t n, char delim) override;
    ssize_t write(const void* src, size_t n) override;
    // Only SEEK_SET to a virtual offset, and the tell seek(0, SEEK_CUR) (which
    // waits for asynchronous blocks so that it answers a real offset).
    off_t seek(off_t pos, int whence) override;
    // Compresses and writes the gathered data as one block.
    int flush() override;
    // Block-level copy of `src` (a BGZFHandle) between virtual offsets `from`
    // and `to`; records in `offsets` where the copied data landed (source ->
    // destination virtual offsets, one entry per piece: offsets inside raw
    // copied blocks map by the address difference of their entry).
    int copy(IOHandle* src, off_t from, off_t to, OffsetMap* offsets) override;
    off_t size() override;
    long mtime() override;
    int set_async(thread_coop* pool, WrittenFn written, void* user, BudgetFn budget) override;
    // Provisional virtual offset of the write position: counts blocks, not bytes.
    off_t voffset() override;
    int error() override { return error_bits_; }
    const char* strerror() override;

    // Flushes when a record of n bytes would not fit into the current block.
    int flush_try(size_t n);
    // Waits for every asynchronous block in flight; 0 or -1.
    int sync();
    // Read handles: keeps the last block left behind for a seek back to it.
    void set_cache(bool on);
    // Whether the inner handle ends with the end-of-file block.
    bool check_eof();
    // Appends everything from this read handle's position to the end of its
    // stream to the write handle `dst`; 0, or -1 with the failing side's bits.
    int copy_rest(BGZFHandle* dst);

    // Writes one block (header, raw deflate of `data`, CRC-32, length) into
    // `out` (kBlockSize bytes); its total size, or -1.
    static int deflate_block(z_stream_s* stream, unsigned char* out, const unsigned char* data, int length);

private:
    struct AsyncState;
    struct Stats {
        // Read: seeks, block reads, cache stores, cache hits.
        // Write: writes, compression waits, write waits (asynchronous only).
        uint64_t counter[4] = {};
    };

    int read_block();
    template <bool kUntil>
    ssize_t read_body(void* dst, size_t n, char delim);
    void cache_store();
    void set_io_error(IOHandle* from);
    bool load_block_at(off_t address);
    int async_flush();
    void destroy_async();
    void report_stats();

    std::unique_ptr<IOHandle> inner_;
    int error_bits_ = 0;
    int level_;
    bool closed_ = false;
    std::unique_ptr<z_stream_s> zs_;
    bool zs_ready_ = false;

    std::unique_ptr<unsigned char[]> block_;
    int block_length_ = 0;     // data bytes in the current block; 0: none loaded
    int block_offset_ = 0;     // read: position in the block; write: bytes gathered
    off_t block_address_ = 0;  // read: current block; write: next block to be written
    off_t next_address_ = 0;   // read: just past the current block
    bool last_had_data_ = false;  // read: the last block loaded held data (no end marker after it)

    std::unique_ptr<unsigned char[]> cache_;  // null while the cache is off
    int cache_length_ = 0;
    off_t cache_address_ = 0;
    off_t cache_next_ = 0;

    long block_index_ = 0;  // write: blocks handed to compression
    long block_async_ = 0;  // write: blocks written and accounted for

    std::unique_ptr<AsyncState> async_;
    WrittenFn written_ = nullptr;
    BudgetFn budget_ = nullptr;
    void* user_ = nullptr;

    Stats stats_;
    Stats* parent_stats_ = nullptr;  // a duplicate merges its counters here
};

}  // namespace talvoren
