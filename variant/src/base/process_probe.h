#pragma once
// Probes of the machine, the clock and the process's memory.

#include <cstdint>

namespace talvoren {

// The machine description of the run banner: operating system release and processor
// identification, one item per line. Filled on first use (the first call comes from
// main before other threads run); the text lives for the whole process.
const char* system_info();

// Time of day in seconds, with microseconds as the fraction.
double wall_time();

// Peak resident set size of the whole process, in bytes.
int64_t peak_rss();

// Current resident set size, in bytes; 0 when it cannot be read.
int64_t resident_memory();

// Calls into the deflate library once at start-up; has no other effect.
void zlib_probe();

namespace detail {
// resident_memory() read from a file in the format of /proc/self/statm.
int64_t resident_memory(const char* statm_path);
}  // namespace detail

}  // namespace talvoren
