/*
 * Tells CRAM input apart by reading a file's or URL's first four bytes; input that cannot be
 * opened, or is shorter than four bytes, counts as not CRAM.
 */
#include "readdata/cram_detect.h"

#include <cstring>
#include <memory>

#include "readdata/iohandle.h"

namespace talvoren {

bool isCramFile(const char* path) {
    std::unique_ptr<IOHandle> in(IOHandle::create(path, "r"));
    if (!in) return false;
    char magic[4];
    const bool cram = in->read(magic, 4) == 4 && std::memcmp(magic, "CRAM", 4) == 0;
    (void)in->close();
    return cram;
}

}  // namespace talvoren
