#pragma once
// Builds ar member headers for archive fixtures.

#include <cstdio>
#include <string>

namespace talvoren::test {

// A 60-byte ar member header: name field, date 0, owner and group 0, mode
// 100644, the decimal size and the terminator.
inline std::string ar_header(const std::string& name, size_t size) {
    char hdr[61];
    snprintf(hdr, sizeof hdr, "%-16.16s%-12d%-6d%-6d%-8s%-10zu`\n", name.c_str(), 0, 0, 0, "100644", size);
    return std::string(hdr, 60);
}

}  // namespace talvoren::test
