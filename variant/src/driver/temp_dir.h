#pragma once
// The run's temporary directory (<dir>/job<pid>): algos write parts of their
// outputs there, so no other user may own or write it.

#include <string>

namespace talvoren {

// Creates `path` with mode 0700. An existing entry is accepted only when it is
// a directory (not a symbolic link) owned by the current user. Returns false
// with the reason in `why` otherwise.
bool make_private_dir(const std::string& path, std::string& why);

}  // namespace talvoren
