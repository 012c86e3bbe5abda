/*
 * Builds the program name and release text by compile-time string concatenation.
 */
#include "base/version.h"

#include "base/version_config.h"

namespace talvoren {

const char* version_string() { return "driver " TALVOREN_RELEASE; }

}  // namespace talvoren
