// Chebyshev series helpers of the special functions: evaluation and the number
// of terms needed for an accuracy.

#include <cmath>

#include "base/numeric_error_report.h"
#include "base/special_functions.h"

namespace talvoren {

namespace {
constexpr int kMaxTerms = 1000;
}

double DCSEVL(const double* cs, int n, double x) {
    if (n <= 0) {
        report_error_int("DCSEVL", 1, 0, "NUMBER OF TERMS .LE. 0", "ARG", n, '.');
        return 0;
    }
    if (n > kMaxTerms) report_error_int("DCSEVL", 2, 0, "NUMBER OF TERMS .GT. 1000", "ARG", n, '.');
    double b0 = 0, b1 = 0, b2 = 0;
    const double twox = 2 * x;
    for (int i = n - 1; i >= 0; --i) {
        b2 = b1;
        b1 = b0;
        b0 = twox * b1 - b2 + cs[i];
    }
    return 0.5 * (b0 - b2);
}

int DINITS(const double* os, int nos, double eta) {
    if (nos <= 0) {
        report_error_int("DINITS", 1, 0, "Number of coefficients < 1", "NOS", nos, '.');
        report_error_real("DINITS", 2, 0, "Requested accuracy ETA is too small.", "ETA", eta, '.');
        return nos;
    }
    // Drop coefficients from the end while their magnitudes sum to at most eta.
    double dropped = 0;
    int terms = nos;
    for (; terms >= 2; --terms) {
        dropped += std::fabs(os[terms - 1]);
        if (dropped > eta) break;
    }
    if (terms < 2) terms = 1;
    if (terms == nos) {
        report_error_real("DINITS", 2, 0, "Requested accuracy ETA is too small.", "ETA", eta, '.');
        return nos;
    }
    return terms;
}

}  // namespace talvoren
