#include "algo/metrics/metrics_tables.h"

#include <sstream>

#include "base/str_util.h"
#include "support/test_util.h"

namespace talvoren::test {

namespace {
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, '\t')) out.push_back(cell);
    if (!line.empty() && line.back() == '\t') out.push_back("");
    return out;
}
}  // namespace

int MetricsTable::column(const std::string& name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name) return static_cast<int>(i);
    return -1;
}

const std::vector<std::string>* MetricsTable::row(const std::string& key) const {
    for (const auto& r : rows)
        if (!r.empty() && r[0] == key) return &r;
    return nullptr;
}

std::vector<MetricsTable> read_tables(const std::string& path) {
    std::vector<MetricsTable> tables;
    std::istringstream in(read_file(path));
    std::string line;
    bool open = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') continue;
        if (line.empty()) {
            open = false;
            continue;
        }
        if (!open) {
            tables.emplace_back();
            tables.back().columns = split_tabs(line);
            open = true;
        } else {
            tables.back().rows.push_back(split_tabs(line));
        }
    }
    return tables;
}

}  // namespace talvoren::test
