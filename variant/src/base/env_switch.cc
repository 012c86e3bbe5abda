/*
 * Reads environment variables through getenv: whether one is set, a base-10 number through strtol,
 * or its text, with fallbacks when unset.
 */
#include "base/env_switch.h"

#include <cstdlib>

namespace talvoren {

bool env_presence(const char* name) { return std::getenv(name) != nullptr; }

long env_int(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text ? std::strtol(text, nullptr, 10) : fallback;
}

std::string env_string(const char* name, const char* fallback) {
    const char* text = std::getenv(name);
    return text ? text : fallback;
}

}  // namespace talvoren
