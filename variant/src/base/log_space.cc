/*
 * Computes base-10 logarithms of integers, factorials, binomial coefficients and binomial
 * probabilities, and adds or normalises probabilities held as log10 values. Each precision has one
 * Log10Tables, built during static initialisation through its accessor, holding integer
 * logarithms, running factorial sums and the log10(1 + 10^-d) table used by the approximate
 * addition. The exported double and float functions are thin wrappers over shared templates that
 * take the matching table set, and lookups past the integer tables fall back to direct log10 or
 * lgamma.
 */
#include "base/log_space.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <math.h>  // lgamma_r: lgamma would write the process-wide signgam

namespace talvoren {
namespace {

constexpr int kStartupTableSize = 201;
constexpr int kAddTableSize = 80001;  // differences 0 to 8 in steps of 1e-4
constexpr double kAddTableScale = 10000.0;
constexpr double kAddCutoff = 8.0;  // beyond this the smaller term is below the table's resolution
constexpr double kLog10E = 0.4342944819032518;
constexpr double kMaxLog10Probability = 1e-18;  // log10 p above this is p > 1, not rounding

// One precision's set of tables. Growing moves the storage (see the header).
template <class T>
struct Log10Tables {
    std::vector<T> log10;      // entry k: log10(k); entry 0: minus infinity
    std::vector<T> factorial;  // entry k: log10(k!), summed in T
    std::vector<T> add;        // entry k: log10(1 + 10^(-k/10000))

    // Extends both tables from their current end, so existing entries are kept; a non-positive n
    // or one at or below the current size does nothing. Example from empty, grow(4): log10 =
    // {-inf, 0, 0.301, 0.477}, factorial = {0, 0, 0.301, 0.778}.
    void grow(int n) {
        if (n <= 0 || log10.size() >= static_cast<std::size_t>(n)) return;
        std::size_t start = log10.size();
        log10.resize(n, T(0));
        factorial.resize(n, T(0));
        // Only the first call starts at 0: entry 0 gets its fixed values here, because the running
        // sum below reads factorial[k - 1] and log10(0) must not enter it.
        if (start == 0) {
            log10[0] = -std::numeric_limits<T>::infinity();
            factorial[0] = T(0);
            start = 1;
        }
        for (std::size_t k = start; k < static_cast<std::size_t>(n); ++k) {
            log10[k] = static_cast<T>(std::log10(static_cast<double>(k)));
            // Factorials are a running sum in T, so float entries carry the rounding of every
            // earlier addition.
            factorial[k] = factorial[k - 1] + log10[k];
        }
    }

    Log10Tables() {
        grow(kStartupTableSize);
        add.resize(kAddTableSize);
        for (int k = 0; k < kAddTableSize; ++k)
            add[k] = static_cast<T>(std::log10(1.0 + std::pow(10.0, -k / kAddTableScale)));
    }
};

// Function-local statics: built on first use, destroyed at exit; the static
// initialiser below makes the first use happen before main.
Log10Tables<double>& tables_d() {
    static Log10Tables<double> t;
    return t;
}
Log10Tables<float>& tables_f() {
    static Log10Tables<float> t;
    return t;
}
// Touching both accessors in a namespace-scope initialiser builds the tables before main, so later
// readers never race on their construction.
[[maybe_unused]] const bool tables_built = (tables_d(), tables_f(), true);

double lgamma_threadsafe(double x) {
    int sign;
    // The sign is not needed: callers pass n + 1 with n positive, where gamma is positive.
    return lgamma_r(x, &sign);
}

template <class T>
T int_log(const Log10Tables<T>& t, int n) {
    if (n < 0) return std::numeric_limits<T>::quiet_NaN();
    if (static_cast<std::size_t>(n) < t.log10.size()) return t.log10[n];
    return static_cast<T>(std::log10(static_cast<double>(n)));
}

template <class T>
T factorial_log(const Log10Tables<T>& t, int n) {
    if (n < 0) return std::numeric_limits<T>::quiet_NaN();
    if (static_cast<std::size_t>(n) < t.factorial.size()) return t.factorial[n];
    // Past the table, log10(n!) is lgamma(n + 1) times log10(e); for n = 300 that is the natural
    // log of 300! times 0.434.
    return static_cast<T>(lgamma_threadsafe(n + 1.0) * kLog10E);
}

template <class T>
T binomial_coefficient(const Log10Tables<T>& t, int n, int k) {
    if (k < 0 || k > n) return std::numeric_limits<T>::quiet_NaN();
    // A NaN from a bad k propagates through the subtraction. Example n = 4, k = 2: log10 24 - 2
    // log10 2 = log10 6, about 0.778.
    return factorial_log(t, n) - factorial_log(t, k) - factorial_log(t, n - k);
}

template <class T>
T binomial_probability(const Log10Tables<T>& t, int n, int k, T log10p) {
    // The negated comparison also rejects a NaN log10p.
    if (!(log10p <= kMaxLog10Probability)) return std::numeric_limits<T>::quiet_NaN();
    double fail = 0;  // log10(1 - p), computed in double for both precisions
    if (log10p <= 0) fail = std::log10(1.0 - std::pow(10.0, static_cast<double>(log10p)));
    // Example n = 2, k = 1, log10p = -0.30103: fail is -0.30103, the coefficient 0.30103, the
    // result -0.30103, a probability of one half. With log10p = 0, fail is minus infinity, so any
    // failure makes the outcome impossible.
    T result = binomial_coefficient(t, n, k);
    // A term with a count of 0 contributes nothing, even when its probability is 0
    // (0 * -inf would turn a certain outcome into NaN).
    if (k != 0) result += k * log10p;
    if (n - k != 0) result += static_cast<T>((n - k) * fail);
    return result;
}

template <class T>
T add_logs(const Log10Tables<T>& t, T a, T b) {
    if (std::isnan(a) || std::isnan(b)) return a + b;  // never a table index
    T big = std::max(a, b), small = std::min(a, b);
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    if (small == kNegInf || big == kNegInf) return big;
    T diff = big - small;
    if (!(diff < static_cast<T>(kAddCutoff))) return big;  // also +inf + +inf
    // diff >= 0: adding 0.5 and truncating rounds half away from zero.
    int k = static_cast<int>(static_cast<double>(diff) * kAddTableScale + 0.5);
    return big + t.add[k];
}

template <class T>
T sum_logs(const T* first, const T* last) {
    if (first == last) return -std::numeric_limits<T>::infinity();
    // Subtracting the largest value makes that term exactly 1 and the others at most 1, so no
    // power overflows and the sum is at least 1. Example {-1, -1}: sum 2, result -0.699.
    T m = *std::max_element(first, last);
    // All terms minus infinity: returned as is, since -inf minus -inf would be NaN.
    if (m == -std::numeric_limits<T>::infinity()) return m;
    T sum = 0;
    for (const T* p = first; p != last; ++p) sum += std::pow(T(10), *p - m);
    return m + std::log10(sum);
}

template <class T>
void normalize(T* first, T* last, bool keep_log, bool subtract_max_only) {
    if (first == last) return;
    T m = *std::max_element(first, last);
    if (subtract_max_only) {
        for (T* p = first; p != last; ++p) *p -= m;
        return;
    }
    T sum = 0;
    for (T* p = first; p != last; ++p) sum += std::pow(T(10), *p - m);
    // total is the log10 of the sum of all terms, computed as in sum_logs. Example {0, 0}: total
    // 0.301, giving -0.301 each as logs or 0.5 each when made linear.
    T total = m + std::log10(sum);
    for (T* p = first; p != last; ++p) *p = keep_log ? *p - total : std::pow(T(10), *p - total);
}

}  // namespace

void ensure_log10_tables(int n) { tables_d().grow(n); }
void ensure_log10_tables_f(int n) { tables_f().grow(n); }

double log10_int(int n) { return int_log(tables_d(), n); }
double log10_factorial(int n) { return factorial_log(tables_d(), n); }
double log10_binomial_coefficient(int n, int k) { return binomial_coefficient(tables_d(), n, k); }
double log10_binomial_probability(int n, int k, double log10p) {
    return binomial_probability(tables_d(), n, k, log10p);
}
double log10_add(double a, double b) { return add_logs(tables_d(), a, b); }
double log10_add3(double a, double b, double c) { return log10_add(a, log10_add(b, c)); }
double log10_sum_log10(const double* first, const double* last) { return sum_logs(first, last); }
double log10_sum_log10(const std::vector<double>& v, std::size_t start) {
    return log10_sum_log10(v, start, v.size());
}
double log10_sum_log10(const std::vector<double>& v, std::size_t start, std::size_t end) {
    // An empty or reversed range gives minus infinity through the empty-range case of sum_logs.
    return start >= end ? sum_logs<double>(nullptr, nullptr) : sum_logs(v.data() + start, v.data() + end);
}
void normalize_log10(double* first, double* last, bool keep_log, bool subtract_max_only) {
    normalize(first, last, keep_log, subtract_max_only);
}
void normalize_log10(std::vector<double>& v, bool keep_log, bool subtract_max_only) {
    normalize(v.data(), v.data() + v.size(), keep_log, subtract_max_only);
}

float log10_int_f(int n) { return int_log(tables_f(), n); }
float log10_factorial_f(int n) { return factorial_log(tables_f(), n); }
float log10_binomial_coefficient_f(int n, int k) { return binomial_coefficient(tables_f(), n, k); }
float log10_binomial_probability_f(int n, int k, float log10p) {
    return binomial_probability(tables_f(), n, k, log10p);
}
float log10_add_f(float a, float b) { return add_logs(tables_f(), a, b); }
float log10_add3_f(float a, float b, float c) { return log10_add_f(a, log10_add_f(b, c)); }
float log10_sum_log10_f(const float* first, const float* last) { return sum_logs(first, last); }
float log10_sum_log10_f(const std::vector<float>& v, std::size_t start) {
    return log10_sum_log10_f(v, start, v.size());
}
float log10_sum_log10_f(const std::vector<float>& v, std::size_t start, std::size_t end) {
    return start >= end ? sum_logs<float>(nullptr, nullptr) : sum_logs(v.data() + start, v.data() + end);
}
void normalize_log10_f(float* first, float* last, bool keep_log, bool subtract_max_only) {
    normalize(first, last, keep_log, subtract_max_only);
}
void normalize_log10_f(std::vector<float>& v, bool keep_log, bool subtract_max_only) {
    normalize(v.data(), v.data() + v.size(), keep_log, subtract_max_only);
}

// at() throws std::out_of_range for k outside 0 to 80000.
double log10_add_table_entry(int k) { return tables_d().add.at(k); }

}  // namespace talvoren
