/*
 * Parses metrics text into tables of string cells and holds the exact body each metric algo writes
 * for an input without reads. read_tables splits the file into tables at empty lines: the first
 * line after an empty line gives the column titles, and the lines after it are rows until the next
 * empty line. Lines beginning with '#' are skipped and do not close a table. column and row search
 * the parsed table linearly.
 */
#include "algo/metrics/metrics_tables.h"

#include <sstream>

#include "base/str_util.h"
#include "support/test_util.h"

namespace talvoren::test {

namespace {
// getline drops a trailing empty cell, so it is added back: "a\t" gives {"a", ""}. An empty line
// gives no cells.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, '\t')) out.push_back(cell);
    if (!line.empty() && line.back() == '\t') out.push_back("");
    return out;
}
}  // namespace

// Returns the first match if titles repeat.
int MetricsTable::column(const std::string& name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name) return static_cast<int>(i);
    return -1;
}

// Matches on the first cell only; rows with no cells are skipped so that r[0] is never read out of
// range.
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
        // A run of empty lines closes the table once and never creates an empty table.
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

const std::vector<EmptyMetricsFile>& empty_metrics_files() {
    // Built on the first call and shared after that. The InsertSizeMetricAlgo body reads as two
    // tables: the summary titles, then an insert_size histogram title with no rows.
    static const std::vector<EmptyMetricsFile> files = {
        {"AlignmentStat",
         "CATEGORY\tTOTAL_READS\tPF_READS\tPCT_PF_READS\tPF_NOISE_READS\tPF_READS_ALIGNED\tPCT_PF_READS_ALIGNED\t"
         "PF_ALIGNED_BASES\tPF_HQ_ALIGNED_READS\tPF_HQ_ALIGNED_BASES\tPF_HQ_ALIGNED_Q20_BASES\tPF_HQ_MEDIAN_MISMATCHES\t"
         "PF_MISMATCH_RATE\tPF_HQ_ERROR_RATE\tPF_INDEL_RATE\tMEAN_READ_LENGTH\tREADS_ALIGNED_IN_PAIRS\t"
         "PCT_READS_ALIGNED_IN_PAIRS\tBAD_CYCLES\tSTRAND_BALANCE\tPCT_CHIMERAS\tPCT_ADAPTER\n"
         "UNPAIRED\t0\t0\t0.000000\t0\t0\t0.000000\t0\t0\t0\t0\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0\t"
         "0.000000\t0\t0.000000\t0.000000\t0.000000\n\n"},
        {"MeanQualityByCycle", "CYCLE\tMEAN_QUALITY\n\n\n\n"},
        {"QualDistribution", "QUALITY\tCOUNT_OF_Q\n\n\n\n"},
        {"InsertSizeMetricAlgo",
         "MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\tMEAN_INSERT_SIZE\t"
         "STANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\tWIDTH_OF_10_PERCENT\tWIDTH_OF_20_PERCENT\t"
         "WIDTH_OF_30_PERCENT\tWIDTH_OF_40_PERCENT\tWIDTH_OF_50_PERCENT\tWIDTH_OF_60_PERCENT\tWIDTH_OF_70_PERCENT\t"
         "WIDTH_OF_80_PERCENT\tWIDTH_OF_90_PERCENT\tWIDTH_OF_99_PERCENT\n\ninsert_size\n\n"},
        {"QualityYield",
         "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\t"
         "PF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD\n0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n\n"},
        {"BaseDistributionByCycle", "READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N\n\n"},
    };
    return files;
}

}  // namespace talvoren::test
