#pragma once
// The files this process created as intermediate outputs (shard bodies, chunk
// files). Steps that clean up after themselves, such as the chunk merge,
// delete only files recorded here, so that a list naming other files (a chunk
// index written by hand, say) can never make the run delete a user's data.
// Thread-safe.

#include <string>

namespace talvoren {

// Records that the run created the file at path.
void noteRunFile(const std::string& path);
// Whether the run created the file at path (and has not removed it since).
bool isRunFile(const std::string& path);
// Forgets path (after it was removed).
void forgetRunFile(const std::string& path);

// An output being written under a temporary name until it is finished. A run
// that fails ends with quick_exit (no destructors), which removes every
// output still noted here, so that nothing half-written is left behind.
void noteUnfinishedOutput(const std::string& path);
// After the output was renamed to its final name or removed.
void forgetUnfinishedOutput(const std::string& path);

}  // namespace talvoren
