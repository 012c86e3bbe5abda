#pragma once
// SAM header lines as the system reads and writes them.
//
// A line is '@', its type, then TAB-separated fields, each a key and a value
// split at the field's first ':'. Rebuilt lines carry ID first and the other
// fields in ascending key order.

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace talvoren {

struct SamHeaderLine {
    std::string type;
    std::map<std::string, std::string> fields;  // a repeated key keeps its last value
    std::string text;  // the line as written, without its '\n'
};

// The lines of a header text: lines not starting with '@' and lines without a
// TAB are skipped; a last line without '\n' counts.
std::vector<SamHeaderLine> parseHeaderText(const char* text, size_t length);

// "@" type, then "\tID:" value when there is an ID, then every other field in
// ascending key order; no line terminator.
std::string formatHeaderLine(const char* type, const std::map<std::string, std::string>& fields);
std::string formatPgLine(const std::map<std::string, std::string>& fields);

// Writes each line followed by a newline, then flushes.
void writeLines(std::ostream& out, const std::vector<std::string>& lines);

}  // namespace talvoren
