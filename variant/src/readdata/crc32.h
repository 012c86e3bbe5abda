#pragma once
// CRC-32 of zlib and gzip (IEEE 802.3 polynomial, reflected, initial and final
// inversion). Every routine here returns exactly what zlib's crc32(crc, data,
// length) returns; crc32(0, nullptr, 0) is 0, the CRC of nothing.

#include <cstddef>
#include <cstdint>

namespace talvoren {

using Crc32Routine = uint32_t (*)(uint32_t crc, const void* data, size_t length);

// Continues `crc` over `data` with the process's routine: zlib's, or the
// folding routine when the environment variable crc32_impl is exactly "intel".
// The choice is made once, on first use.
uint32_t crc32_select(uint32_t crc, const void* data, size_t length);

// Carry-less-multiply folding where the processor has PCLMULQDQ, SSSE3 and
// SSE4.1 (tested once per process), zlib's routine otherwise and for short tails.
uint32_t crc32_fold(uint32_t crc, const void* data, size_t length);

// zlib's routine for any length.
uint32_t crc32_zlib(uint32_t crc, const void* data, size_t length);

// The routine that a crc32_impl value selects (null: the variable is unset).
Crc32Routine crc32_routine_for(const char* impl);

// Whether the processor runs the folding path of crc32_fold.
bool crc32_fold_available();

// Accumulates a CRC over many small pieces, handing the routine 64-byte
// multiples except at the end.
class Crc32Stream {
public:
    Crc32Stream() { init(); }
    void init();
    // A single call passes fewer than 2^31 bytes.
    void update(const void* data, size_t length);
    // The CRC of everything added since init(), also stored through `out` when
    // given. Adding more bytes afterwards continues the same CRC.
    uint32_t final(uint32_t* out = nullptr);

private:
    unsigned char buffer_[64];
    int count_;
    uint32_t crc_;
};

}  // namespace talvoren
