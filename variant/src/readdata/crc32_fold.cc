// CRC-32 by carry-less-multiply folding (PCLMULQDQ): four 128-bit accumulators
// folded over 64-byte strides, then single 16-byte folds, a reduction from 128
// to 64 bits and a Barrett reduction to 32 bits. Only this file's kernel is
// compiled for the extended instruction set; it runs only after the processor
// reported it, so the binary still runs on any x86-64.

#include <zlib.h>

#include "readdata/crc32.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TV_CRC32_FOLD 1
#endif

namespace talvoren {

#if TV_CRC32_FOLD
namespace {

bool detect_fold_support() {
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid_max(0, nullptr) < 1) return false;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & bit_PCLMUL) && (ecx & bit_SSSE3) && (ecx & bit_SSE4_1);
}

// Folding constants of the reflected CRC-32 polynomial (x^k mod P, bit-reflected).
alignas(16) const uint64_t kFold4[2] = {0x0154442bd4, 0x01c6e41596};  // 512-bit stride
alignas(16) const uint64_t kFold1[2] = {0x01751997d0, 0x00ccaa009e};  // 128-bit stride
alignas(16) const uint64_t kFold64[2] = {0x0163cd6124, 0x0000000000}; // 96 -> 64 bits
alignas(16) const uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641}; // P(x) and mu

// `length` is a multiple of 16 and at least 64; `crc` is the running CRC in
// its internal (non-inverted) form.
__attribute__((target("pclmul,sse4.1,ssse3")))
uint32_t fold_kernel(const unsigned char* buf, size_t length, uint32_t crc) {
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(crc)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
    buf += 64;
    length -= 64;

    while (length >= 64) {
        __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
        __m128i x6 = _mm_clmulepi64_si128(x2, k, 0x00);
        __m128i x7 = _mm_clmulepi64_si128(x3, k, 0x00);
        __m128i x8 = _mm_clmulepi64_si128(x4, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30)));
        buf += 64;
        length -= 64;
    }

    // Four accumulators into one.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
    __m128i t = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), t);
    t = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), t);
    t = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), t);

    while (length >= 16) {
        t = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf))), t);
        buf += 16;
        length -= 16;
    }

    // 128 -> 64 bits.
    __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    t = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00);
    x1 = _mm_xor_si128(x1, t);

    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), k, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return uint32_t(_mm_extract_epi32(x1, 1));
}

}  // namespace

bool crc32_fold_available() {
    static const bool available = detect_fold_support();
    return available;
}

uint32_t crc32_fold(uint32_t crc, const void* data, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (length >= 64 && crc32_fold_available()) {
        size_t bulk = length & ~size_t(15);
        crc = ~fold_kernel(p, bulk, ~crc);
        p += bulk;
        length -= bulk;
    }
    // The tail (under 16 bytes) continues with zlib, so nothing past the end is read.
    return crc32_zlib(crc, p, length);
}

#else

bool crc32_fold_available() { return false; }

uint32_t crc32_fold(uint32_t crc, const void* data, size_t length) { return crc32_zlib(crc, data, length); }

#endif

}  // namespace talvoren
