#pragma once
// Runs the driver's main in a child of the test program (where the test-only
// plug-ins are registered), and writes the small references those runs use.

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver_main.h"
#include "support/test_util.h"

namespace talvoren::test {

// `args` without the program name; `tmp`, when not empty, becomes TALVOREN_TMPDIR.
inline CommandResult run_driver_main(std::vector<std::string> args, const std::string& tmp = "") {
    args.insert(args.begin(), "driver");
    return run_in_child([&] {
        if (!tmp.empty()) setenv("TALVOREN_TMPDIR", tmp.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        return driver_main(static_cast<int>(args.size()), argv.data());
    });
}

// The bases of a test contig of that length (a fixed pattern).
inline std::string test_contig_bases(int length) {
    std::string bases;
    for (int i = 0; i < length; ++i) bases += "ACGT"[(i * 7 + length) % 4];
    return bases;
}

// Writes dir/ref.fa (60 bases per line) and its index; returns the FASTA path.
inline std::string write_test_reference(const TempDir& dir,
                                        const std::vector<std::pair<std::string, int>>& contigs) {
    std::string fasta, fai;
    for (const auto& c : contigs) {
        fasta += ">" + c.first + "\n";
        const size_t offset = fasta.size();
        const std::string bases = test_contig_bases(c.second);
        for (int i = 0; i < c.second; i += 60) fasta += bases.substr(i, 60) + "\n";
        fai += c.first + "\t" + std::to_string(c.second) + "\t" + std::to_string(offset) + "\t60\t61\n";
    }
    write_file(dir.file("ref.fa"), fasta);
    write_file(dir.file("ref.fa.fai"), fai);
    return dir.file("ref.fa");
}

}  // namespace talvoren::test
