#pragma once
// Reading metrics tables in tests: ours (a title line, rows, an empty line)
// and a peer's (comment lines beginning with '#' around the same layout).

#include <map>
#include <string>
#include <vector>

namespace talvoren::test {

struct MetricsTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;

    int column(const std::string& name) const;  // -1 when absent
    // The row whose first column is `key`, or null.
    const std::vector<std::string>* row(const std::string& key) const;
};

// The tables of a metrics file, in order, skipping lines that begin with '#'.
// Empty titles give tables without columns.
std::vector<MetricsTable> read_tables(const std::string& path);

// What each metric algo writes for an input without reads, below its first
// line (the command line).
struct EmptyMetricsFile {
    const char* algo;
    std::string body;
};
const std::vector<EmptyMetricsFile>& empty_metrics_files();

}  // namespace talvoren::test
