/*
 * Reports facts about the machine and process: an OS and processor description built once into a
 * static buffer, wall-clock seconds, and peak and current resident memory in bytes. The
 * description grows through append, which bounds every write to the buffer, and the processor
 * lines are read only on x86 builds.
 */
#include "base/process_probe.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace talvoren {

namespace {

constexpr size_t kInfoSize = 1024;

// Appends with snprintf semantics to what is left of buf; len stays within the buffer.
void append(char* buf, size_t& len, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void append(char* buf, size_t& len, const char* fmt, ...) {
    if (len + 1 >= kInfoSize) return;
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(buf + len, kInfoSize - len, fmt, args);
    va_end(args);
    // vsnprintf returns the length it wanted, so a cut write leaves len at kInfoSize - 1 and later
    // appends return at once. Example: len 1000 and a 40-character line write 23 characters and
    // leave len at 1023.
    if (n > 0) len = std::min(len + static_cast<size_t>(n), kInfoSize - 1);
}

void fill_system_info(char* buf) {
    size_t len = 0;
    buf[0] = '\0';
    utsname uts;
    if (uname(&uts) == 0) append(buf, len, "os version: %s %s\n", uts.sysname, uts.release);
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    __cpuid(0, a, b, c, d);
    unsigned max_leaf = a;
    char vendor[13];
    memcpy(vendor, &b, 4);
    memcpy(vendor + 4, &d, 4);
    memcpy(vendor + 8, &c, 4);
    vendor[12] = '\0';
    append(buf, len, "cpu vendor: %s\n", vendor);
    if (max_leaf >= 1) {
        __cpuid(1, a, b, c, d);
        append(buf, len, " signature: %08x\n", a);
        append(buf, len, "  features: %08x %08x\n", d, c);
    }
    // Leaf 7 is queried only when the highest basic leaf reported by leaf 0 reaches it.
    if (max_leaf > 6) {
        __cpuid_count(7, 0, a, b, c, d);
        append(buf, len, "  extended: %08x %08x\n", b, c);
    }
    __cpuid(0x80000000u, a, b, c, d);
    unsigned max_ext = a;
    if (max_ext > 0x80000000u) {
        __cpuid(0x80000001u, a, b, c, d);
        append(buf, len, "  amd bits: %08x %08x\n", d, c);
    }
    static const char kBrand[] = "     brand: ";
    // The brand needs extended leaves up to 0x80000004 and is written only when the label, 48
    // characters and a newline fit, so it is never cut.
    if (max_ext > 0x80000003u && kInfoSize - len > sizeof kBrand + 48 + 1) {
        unsigned regs[12];
        for (unsigned i = 0; i < 3; ++i)
            __cpuid(0x80000002u + i, regs[4 * i], regs[4 * i + 1], regs[4 * i + 2],
                    regs[4 * i + 3]);
        char brand[49];
        memcpy(brand, regs, 48);
        brand[48] = '\0';
        append(buf, len, "%s%s\n", kBrand, brand);
    }
#endif
}

}  // namespace

const char* system_info() {
    static char buffer[kInfoSize];
    // The static initialiser fills the buffer once, on the first call, under the language's
    // thread-safe static initialisation.
    static const char* text = (fill_system_info(buffer), buffer);
    return text;
}

double wall_time() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

int64_t peak_rss() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<int64_t>(ru.ru_maxrss) << 10;  // ru_maxrss is in KiB
}

int64_t detail::resident_memory(const char* statm_path) {
    FILE* f = fopen(statm_path, "r");
    if (f == nullptr) return 0;
    long pages = 0;
    // %*s skips the first field; the second is the resident page count, turned into bytes with the
    // page size. An unreadable file gives 0.
    int got = fscanf(f, "%*s%ld", &pages);
    fclose(f);
    if (got != 1) return 0;
    return static_cast<int64_t>(pages) * sysconf(_SC_PAGESIZE);
}

int64_t resident_memory() { return detail::resident_memory("/proc/self/statm"); }

void zlib_probe() {
    // A null stream with a mismatched stream size: zlib returns an error and touches nothing.
    (void)deflateInit_(nullptr, -1, "1.2.3", 1279549);
}

}  // namespace talvoren
