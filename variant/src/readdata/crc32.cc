/*
 * Chooses the process's CRC-32 routine and streams data through it. crc32_select and Crc32Stream
 * both call routine(), whose static keeps the routine picked from crc32_impl on first use, so
 * later changes to the variable have no effect. Crc32Stream holds at most 64 pending bytes in
 * buffer_ and hands the routine whole 64-byte blocks until final() flushes the rest.
 */
#include "readdata/crc32.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace talvoren {

uint32_t crc32_zlib(uint32_t crc, const void* data, size_t length) {
    return uint32_t(crc32_z(crc, static_cast<const Bytef*>(data), length));
}

Crc32Routine crc32_routine_for(const char* impl) {
    // Any value other than exactly "intel", null included, selects zlib's routine.
    return impl && strcmp(impl, "intel") == 0 ? crc32_fold : crc32_zlib;
}

namespace {

// Chosen once per process (thread-safe static initialisation).
Crc32Routine routine() {
    static const Crc32Routine chosen = crc32_routine_for(getenv("crc32_impl"));
    return chosen;
}

}  // namespace

uint32_t crc32_select(uint32_t crc, const void* data, size_t length) {
    return routine()(crc, data, length);
}

void Crc32Stream::init() {
    crc_ = 0;
    count_ = 0;
    memset(buffer_, 0, sizeof buffer_);
}

void Crc32Stream::update(const void* data, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // Example: with count_ 10 and 100 new bytes, 54 complete the buffer, which is hashed, and the
    // other 46 are buffered, leaving count_ at 46.
    if (size_t(count_) + length >= 64) {
        if (count_ > 0) {
            size_t take = 64 - size_t(count_);
            memcpy(buffer_ + count_, p, take);
            crc_ = routine()(crc_, buffer_, 64);
            count_ = 0;
            p += take;
            length -= take;
            if (length <= 64) {
                memcpy(buffer_, p, length);
                count_ = int(length);
                return;
            }
        } else if (length <= 64) {
            memcpy(buffer_, p, length);
            count_ = int(length);
            return;
        }
        // Rounds down to a multiple of 64: 200 bytes arriving at an empty buffer hash 192 directly
        // and buffer the last 8.
        size_t bulk = length & ~size_t(63);
        crc_ = routine()(crc_, p, bulk);
        p += bulk;
        length -= bulk;
    }
    memcpy(buffer_ + count_, p, length);
    count_ += int(length);
}

uint32_t Crc32Stream::final(uint32_t* out) {
    crc_ = routine()(crc_, buffer_, size_t(count_));
    count_ = 0;
    if (out) *out = crc_;
    return crc_;
}

}  // namespace talvoren
