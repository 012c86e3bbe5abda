/*
 * Joins "driver " and the release macro into one literal at compile time.
 */
#include "driver/version.h"

#include "driver/version_config.h"

namespace talvoren {

const char* version_string() { return "driver " TALVOREN_RELEASE; }

}  // namespace talvoren
