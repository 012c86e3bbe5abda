#pragma once
// Special functions beyond the C library: the digamma function DPSI (Chebyshev
// series on [1, 2] with recurrence and reflection, asymptotic series above 10,
// with a relative error estimate), the Chebyshev helpers DCSEVL and DINITS, and
// the inverse error function and its complement (Chebyshev expansions in four
// ranges).
//
// Domain errors of DPSI (argument 0 or a negative integer) print a numbered
// report (numeric_error_report.h) and raise RuntimeError.

#include <cstdint>

namespace talvoren {

// psi(x), the logarithmic derivative of the gamma function. Near a negative
// integer, where the reflection loses precision, a warning report is printed and
// the value returned. Throws RuntimeError for x = 0 or a negative integer.
double DPSI(double x);

// Sets the level offset of DPSI's reports, the tolerance above which a result is
// reported as imprecise (sqrt(eps) when tol <= 0, at least eps otherwise) and
// the assumed relative error of the argument (eps when rel < 0). The first call
// of DPSI puts all three to their initial values.
void DPSI_setup(int64_t level_offset, double tol, double rel);
// The relative error estimate of the last result (-1 after an error) and its
// status: 0 fine, 1 argument 0, 2 negative integer, -3 imprecise.
void DPSI_status(double& err, int64_t& status);
// Clears status and estimate; the next call sets the tolerance afresh.
void DPSI_reset();

// Sum of the Chebyshev series cs[0..n-1] at x by Clenshaw's recurrence, the
// first coefficient counting half. Reports n <= 0 (and returns 0) and n > 1000.
double DCSEVL(const double* cs, int n, double x);
// The fewest terms of os[0..nos-1] whose dropped tail has magnitudes summing to
// at most eta. Reports nos < 1 and an eta no tail meets.
int DINITS(const double* os, int nos, double eta);

// Inverse error function on (-1, 1); 0 for x = 0 and for |x| >= 1.
double erfinv(double x);
// Inverse complementary error function on [0, 2]: +inf at 0, 0 at 1, -inf at 2;
// NaN outside.
double erfcinv(double x);
// Series k (0: |x| <= 0.8, 1 and 2: the tail ranges, 3: the extreme tail) at t.
double erf_series(int k, double t);

}  // namespace talvoren
