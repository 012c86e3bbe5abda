#pragma once
// Lookup tables of base quality recalibration, built before main and only read
// afterwards.

#include <array>
#include <cstdint>
#include <vector>

namespace talvoren {

// Byte -> base code: A/a 0, C/c 1, G/g 2, T/t 3, '*' 0, anything else 4.
const std::array<int32_t, 256>& qcal_base_index_table();
// Byte -> complement: A/a T, C/c G, G/g C, T/t A (upper case); others unchanged.
const std::array<uint8_t, 256>& qcal_complement_table();
// The letters "ACGT" in code order.
const std::vector<char>& qcal_acgt();
// The event letters: 'M' mismatch, 'I' insertion, 'D' deletion.
const std::vector<char>& qcal_event_letters();

// Prior of a difference of d (0..40) between reported and empirical quality:
// log10(0.9 exp(-2 d^2)), the most negative finite double where that is -inf.
const std::vector<double>& qcal_log10_qemp_prior();
// log10 of the error probability of Phred quality q (0..60): -q/10.
const std::vector<double>& qcal_log10_error_table();
// log10 of the probability that a base of quality q (0..60) is right; -inf at 0.
const std::vector<double>& qcal_log10_correct_table();

// The builders behind the tables above.
std::array<int32_t, 256> make_base_index_table();
std::array<uint8_t, 256> make_complement_table();
std::vector<char> make_acgt_vector();
std::vector<double> make_log10_qemp_prior();
std::vector<double> make_log10_error_table();
std::vector<double> make_log10_correct_table();

}  // namespace talvoren
