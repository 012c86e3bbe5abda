#pragma once

namespace talvoren {

// The one fixed text that names the program and its release.
const char* version_string();

}  // namespace talvoren
