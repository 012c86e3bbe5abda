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

}  // namespace talvoren
