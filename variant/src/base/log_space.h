#pragma once
// Probabilities in base-10 logarithms: integer logarithms and factorials from
// process-wide tables, binomial terms, sums of probabilities given as log10
// values (exact, and approximate through a table of step 1e-4), and
// normalisation. Every operation has a single-precision twin (suffix _f) that
// works on its own set of float tables.
//
// The tables are built before main. They may be grown (ensure_log10_tables) only
// while no other thread reads them, that is during a component's construction or
// set-up, before traversal starts; afterwards every thread reads them without locks.

#include <cstddef>
#include <vector>

namespace talvoren {

// Grows the integer-logarithm and factorial tables to at least n entries.
void ensure_log10_tables(int n);
void ensure_log10_tables_f(int n);

// log10(n): NaN for n < 0, minus infinity for 0; a table read below the table's size.
double log10_int(int n);
// log10(n!): NaN for n < 0; lgamma above the table's size.
double log10_factorial(int n);
// log10 of n choose k: NaN unless 0 <= k <= n.
double log10_binomial_coefficient(int n, int k);
// log10 of the probability of k successes in n trials of probability 10^log10p.
// NaN when log10p exceeds 1e-18 (a probability above 1 beyond rounding).
double log10_binomial_probability(int n, int k, double log10p);

// Approximately log10(10^a + 10^b), within 2.5e-5; one table read.
double log10_add(double a, double b);
double log10_add3(double a, double b, double c);

// log10 of the sum of 10^x over [first, last), exactly; minus infinity when empty.
double log10_sum_log10(const double* first, const double* last);
double log10_sum_log10(const std::vector<double>& v, std::size_t start);
double log10_sum_log10(const std::vector<double>& v, std::size_t start, std::size_t end);

// Normalises [first, last) in place. subtract_max_only: subtracts the largest
// value. Otherwise the values become probabilities summing to 1, kept as log10
// values when keep_log is set, else made linear.
void normalize_log10(double* first, double* last, bool keep_log, bool subtract_max_only);
void normalize_log10(std::vector<double>& v, bool keep_log, bool subtract_max_only);

// Single-precision twins.
float log10_int_f(int n);
float log10_factorial_f(int n);
float log10_binomial_coefficient_f(int n, int k);
float log10_binomial_probability_f(int n, int k, float log10p);
float log10_add_f(float a, float b);
float log10_add3_f(float a, float b, float c);
float log10_sum_log10_f(const float* first, const float* last);
float log10_sum_log10_f(const std::vector<float>& v, std::size_t start);
float log10_sum_log10_f(const std::vector<float>& v, std::size_t start, std::size_t end);
void normalize_log10_f(float* first, float* last, bool keep_log, bool subtract_max_only);
void normalize_log10_f(std::vector<float>& v, bool keep_log, bool subtract_max_only);

// Entry k of the approximate-sum table: log10(1 + 10^(-k/10000)), k in 0..80000.
double log10_add_table_entry(int k);

}  // namespace talvoren
