#pragma once
// Smith-Waterman alignment of one sequence (the alternative) against another
// (the reference) with affine gaps: the scoring record, the process-wide
// defaults, the static tables and the environment switches.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace talvoren::SMITHWATERMAN {

// Scoring of an alignment. A gap of length k scores w_open + (k - 1) w_extend.
struct Parameters {
    int32_t w_match = 0;     // two equal letters
    int32_t w_mismatch = 0;  // two different letters; <= 0
    int32_t w_open = 0;      // a gap of length 1; <= 0
    int32_t w_extend = 0;    // each further gap position; <= 0
    const int32_t* w_matrix = nullptr;  // alphabetDim x alphabetDim, row-major; not owned; null: w_match/w_mismatch
    const char* alphabet = nullptr;     // not owned
    uint8_t* letterCode = nullptr;      // byte -> letter code, 256 entries; owned
    int32_t alphabetDim = 0;            // alphabet length + 1; 0 without an alphabet

    Parameters(int match, int mismatch, int open, int extend)
        : w_match(match), w_mismatch(mismatch), w_open(open), w_extend(extend) {}
    ~Parameters() { delete[] letterCode; }
    Parameters(const Parameters&) = delete;
    Parameters& operator=(const Parameters&) = delete;
};

// The process-wide default record: 200, -150, -260, -11, no matrix, no alphabet.
const Parameters& defaultParameters();
// Ten "N", put around both sequences by the CIGAR computation of alternative sequences.
const std::string& padString();

// Byte -> code: A/a 0, C/c 1, G/g 2, T/t 3, anything else 4; used whenever a
// record has no letterCode table.
const std::vector<uint8_t>& baseCodeTable();
// Trace-byte moves of the fast engines (low four bits -> move bits), for the
// reference-major engines and the alternative-major engines.
const std::array<uint8_t, 16>& moveTable();
const std::array<uint8_t, 16>& moveTableAlt();

std::vector<uint8_t> makeBaseCodeTable();
std::array<uint8_t, 16> makeMoveTable();
std::array<uint8_t, 16> makeMoveTableAlt();

// The integer value (base 10) of an environment variable, or `fallback` when unset.
int getEnvInt(const char* name, int fallback);

// Switches read once at start-up.
struct Switches {
    int swdbg;   // non-zero: trace lines of the traceback to standard error
    int stitch;  // 0: the prepared-reference path is never taken
};
const Switches& switches();

}  // namespace talvoren::SMITHWATERMAN
