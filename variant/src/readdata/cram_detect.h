#pragma once
// Recognising CRAM input by its magic.

namespace talvoren {

// True when the file or URL starts with the CRAM magic ("CRAM").
bool isCramFile(const char* path);

}  // namespace talvoren
