/*
 * Splits SAM header text into typed lines with key/value field maps, and rebuilds header lines
 * from such maps. parseHeaderText walks the buffer one line at a time with memchr, so the text
 * needs no terminating NUL. formatHeaderLine writes the ID field before the others.
 */
#include "readdata/sam_header.h"

#include <cstring>

namespace talvoren {

std::vector<SamHeaderLine> parseHeaderText(const char* text, size_t length) {
    std::vector<SamHeaderLine> lines;
    const char* p = text;
    const char* const end = text + length;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* lineEnd = nl ? nl : end;
        const char* tab = static_cast<const char*>(std::memchr(p, '\t', lineEnd - p));
        // A line is kept only if it starts with '@' and has a TAB before its end. An empty line is
        // skipped, because its first byte is the '\n' itself.
        if (*p == '@' && tab) {
            SamHeaderLine line;
            line.type.assign(p + 1, tab);
            line.text.assign(p, lineEnd);
            // Each field runs to the next TAB or to the line end. A field with no ':' becomes a
            // key with an empty value, so "ID:a\tXX" gives ID→"a" and XX→"".
            for (const char* f = tab + 1;; ) {
                const char* fieldEnd = static_cast<const char*>(std::memchr(f, '\t', lineEnd - f));
                if (!fieldEnd) fieldEnd = lineEnd;
                const char* colon = static_cast<const char*>(std::memchr(f, ':', fieldEnd - f));
                if (colon)
                    line.fields[std::string(f, colon)] = std::string(colon + 1, fieldEnd);
                else
                    line.fields[std::string(f, fieldEnd)] = std::string();
                if (fieldEnd == lineEnd) break;
                f = fieldEnd + 1;
            }
            lines.push_back(std::move(line));
        }
        p = nl ? nl + 1 : end;
    }
    return lines;
}

// std::map iterates keys in ascending order, so only ID needs to be pulled out and written first.
std::string formatHeaderLine(const char* type, const std::map<std::string, std::string>& fields) {
    std::string out = "@";
    out += type;
    auto id = fields.find("ID");
    if (id != fields.end()) out += "\tID:" + id->second;
    for (const auto& [key, value] : fields) {
        if (key == "ID") continue;
        out += '\t';
        out += key;
        out += ':';
        out += value;
    }
    return out;
}

std::string formatPgLine(const std::map<std::string, std::string>& fields) { return formatHeaderLine("PG", fields); }

void writeLines(std::ostream& out, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) out << line << '\n';
    out.flush();
}

}  // namespace talvoren
