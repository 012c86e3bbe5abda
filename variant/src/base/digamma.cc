// The digamma function: a Chebyshev series for psi on [1, 2], reached by the
// recurrence psi(x + 1) = psi(x) + 1/x; above 10 in magnitude the asymptotic
// form ln x - 1/(2x) plus a Chebyshev correction in (10/x)^2; negative
// arguments below -0.5 are estimated through the reflection
// psi(1 - x) - psi(x) = pi cot(pi x), whose cotangent term decides the
// precision of the result.

#include <atomic>
#include <cmath>
#include <mutex>

#include "base/numeric_error_report.h"
#include "base/special_function_series.h"
#include "base/special_functions.h"

namespace talvoren {
namespace {

constexpr double kEps = 2.220446049250313e-16;       // 2^-52
constexpr double kDefaultTol = 1.4901161193847656e-8;  // sqrt(2^-52)
constexpr double kSeriesEta = 1.1102230246251566e-17;  // 0.1 * 2^-53: accuracy of the series sums
constexpr double kXBig = 94906265.62425154;           // 1 / sqrt(2^-53): correction negligible above
constexpr double kPi = 3.14159265358979323846;
constexpr double kSeriesLimit = 10;  // |x| above this takes the asymptotic form

enum Status : int64_t { kFine = 0, kZero = 1, kNegativeInteger = 2, kImprecise = -3 };

// Process-wide state: results depend only on the argument once set up;
// concurrent calls may mix their estimates and statuses.
struct DigammaState {
    std::atomic<double> tol{-1};  // -1: unset, set afresh by the next call
    std::atomic<double> rel{kEps};
    std::atomic<int64_t> level_offset{0};
    std::atomic<double> err{0};
    std::atomic<int64_t> status{kFine};
    int terms = 0;             // of the series on [1, 2]
    int asymptotic_terms = 0;  // of the asymptotic correction
    std::once_flag once;
};

DigammaState state;

void set_defaults() {
    state.tol = kDefaultTol;
    state.rel = kEps;
    state.level_offset = 0;
}

void set_up() {
    std::call_once(state.once, [] {
        set_defaults();
        state.status = kFine;
        state.terms = DINITS(series::kDigamma, series::kDigammaTerms, kSeriesEta);
        state.asymptotic_terms =
            DINITS(series::kDigammaAsymptotic, series::kDigammaAsymptoticTerms, kSeriesEta);
    });
    if (state.tol.load() < 0) set_defaults();
}

// Reports an argument where psi has a pole. At the default level the report
// raises RuntimeError; at a level lowered through DPSI_setup the result is 0.
double domain_error(int64_t status, double x) {
    state.status = status;
    state.err = -1;
    const int64_t level = state.level_offset + 2;
    if (status == kZero)
        report_error("DPSI", 1, level, "X is 0.0", '.');
    else
        report_error_real("DPSI", 2, level, "X is a negative integer", "X", x, '.');
    return 0;
}

// Reports and returns the value r whose error estimate the cotangent term c decides.
double checked(double x, double r, double c) {
    double err = std::fabs(x * state.rel.load() * c * c / r);
    if (err < kEps) err = kEps;
    state.err = err;
    const double tol = state.tol.load();
    if (err > tol) {
        state.status = kImprecise;
        report_error("DPSI", -3, state.level_offset + 1,
                     "Desired precision not achieved because X is too near a negative integer", ',');
        report_error_text("or a zero of PSI(x)", ',');
        report_real_value("TOL", tol, ',');
        report_real_value("ERR", err, ',');
        report_real_value("X", x, '.');
    }
    return r;
}

double exact(double r) {
    state.err = kEps;
    return r;
}

}  // namespace

double DPSI(double x) {
    set_up();
    state.status = kFine;
    const double ax = std::fabs(x);
    if (ax <= kSeriesLimit) {
        if (x == 0) return domain_error(kZero, x);
        long n = static_cast<long>(x);  // toward zero
        if (x < 0) {
            if (x == static_cast<double>(n)) return domain_error(kNegativeInteger, x);
            --n;  // the floor of x
        }
        const double y = x - n;  // in [0, 1)
        double r = DCSEVL(series::kDigamma, state.terms, 2 * y - 1);
        if (n == 1) return exact(r);
        if (n > 1)
            for (long i = 1; i < n; ++i) r += 1 / (y + i);
        else
            for (long i = 0; i <= -n; ++i) r -= 1 / (x + i);
        if (x >= -0.5) return exact(r);
        return checked(x, r, kPi / std::tan(kPi * x));
    }
    if (x < 0 && x == std::trunc(x)) return domain_error(kNegativeInteger, x);
    double aux = 0;
    if (ax < kXBig) {
        const double u = kSeriesLimit / ax;
        aux = DCSEVL(series::kDigammaAsymptotic, state.asymptotic_terms, 2 * u * u - 1);
    }
    if (x > 0) return exact(std::log(x) - 0.5 / x + aux);
    const double c = kPi / std::tan(kPi * x);
    return checked(x, std::log(ax) - 0.5 / x + aux - c, c);
}

void DPSI_setup(int64_t level_offset, double tol, double rel) {
    state.level_offset = level_offset;
    state.tol = tol <= 0 ? kDefaultTol : (tol > kEps ? tol : kEps);
    state.rel = rel < 0 ? kEps : rel;
}

void DPSI_status(double& err, int64_t& status) {
    err = state.err;
    status = state.status;
}

void DPSI_reset() {
    state.status = kFine;
    state.err = 0;
    state.tol = -1;
}

}  // namespace talvoren
