#pragma once
// Readers of environment switches. Modules call them from their start-up code
// only, keeping the values in process-wide constants, so that a switch is read
// once and later changes of the environment have no effect.

#include <string>

namespace talvoren {

// Whether the variable is set (an empty value counts as set).
bool env_presence(const char* name);
// The variable's leading decimal digits (strtol, base 10; no digits: 0), or
// `fallback` when it is unset.
long env_int(const char* name, long fallback);
// The variable's text, or `fallback` when it is unset.
std::string env_string(const char* name, const char* fallback);

}  // namespace talvoren
