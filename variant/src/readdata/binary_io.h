#pragma once
// Little-endian fixed-width fields and NUL-terminated strings of binary index
// files, read and written through an IOHandle. The platform is x86-64, so the
// in-memory layout already is little-endian.

#include <cstdint>
#include <string>
#include <type_traits>

#include "readdata/iohandle.h"

namespace talvoren {

template <class T>
bool writeLE(IOHandle* out, T value) {
    static_assert(std::is_arithmetic<T>::value, "fixed-width number");
    return out->write(&value, sizeof value) == (ssize_t)sizeof value;
}

template <class T>
bool readLE(IOHandle* in, T& value) {
    static_assert(std::is_arithmetic<T>::value, "fixed-width number");
    return in->read(&value, sizeof value) == (ssize_t)sizeof value;
}

// The text and its terminating NUL byte.
inline bool writeCString(IOHandle* out, const std::string& text) {
    return out->write(text.c_str(), text.size() + 1) == (ssize_t)(text.size() + 1);
}

// Up to and including a NUL byte; false when the input ends first.
inline bool readCString(IOHandle* in, std::string& text) {
    text.clear();
    char buf[256];
    for (;;) {
        ssize_t got = in->read_until(buf, sizeof buf, '\0');
        if (got <= 0) return false;
        if (buf[got - 1] == '\0') {
            text.append(buf, size_t(got - 1));
            return true;
        }
        text.append(buf, size_t(got));
    }
}

// "file truncated" for a short read or write that left no error on the handle.
inline const char* ioErrorText(IOHandle* h) {
    return h->error() ? h->strerror() : "file truncated";
}

}  // namespace talvoren
