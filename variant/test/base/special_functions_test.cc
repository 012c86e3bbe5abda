/*
 * Tests the digamma routine DPSI with its status side channel, the Chebyshev helpers DCSEVL and
 * DINITS, and the inverse error functions. After each DPSI call, DPSI_status yields an error
 * estimate and a status code. Reports go to standard error, which the tests capture through file
 * descriptor 2 and match by exact text. Poles either throw RuntimeError after their report or,
 * once DPSI_setup lowers the report level, print and return 0.
 */
#include "base/special_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/exception.h"
#include "base/special_function_series.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Machine epsilon for double, 2^-52, the floor the error estimates are checked against.
constexpr double kEps = 2.220446049250313e-16;

// Expected values from mpmath at 50 digits (digamma, erfinv, and erfc inverted by
// Newton steps), agreeing with SciPy 1.10 to its last digits.
TEST(SpecialFunctions, Digamma) {
    struct Case {
        double x, psi, tolerance;  // relative
    };
    const Case cases[] = {
        {1, -0.57721566490153286, 2e-16},  // -Euler's constant
        {0.5, -1.9635100260214235, 2e-16},  // -gamma - 2 ln 2
        {2.5, 0.70315664064524319, 4e-16},
        {7.3, 1.9178203356379861, 4e-16},
        {10, 2.2517525890667211, 4e-16},
        {10.5, 2.3030010342976864, 4e-16},   // asymptotic branch
        {11, 2.3517525890667211, 4e-16},
        {1e5, 11.512920464961895, 4e-16},
        {1e9, 20.723265836446411, 4e-16},    // beyond XBIG: no correction series
        {0.001, -1000.5755719318103, 4e-16},
        {-0.001, 999.42113819789133, 4e-16},
        {-0.5, 0.036489973978576521, 4e-15},  // recurrence only
        {-0.25, 2.9141391202135278, 4e-15},
        {-1.5, 0.70315664064524319, 4e-15},  // through the precision check
        {-3.7, -0.84507685887041935, 4e-15},
        {-9.5, 2.3030010342976864, 4e-15},
        // Reflected asymptotic branch: pi / tan(pi x) inherits the rounding of pi x.
        {-11.5, 2.485195651274912, 1e-14},
        {-20.25, 6.1742356336144838, 1e-14},
    };
    for (const Case& c : cases) {
        // The tolerance is relative to |psi|: at x = 10 it is 4e-16 times 2.25, about 9e-16.
        EXPECT_NEAR(DPSI(c.x), c.psi, c.tolerance * std::fabs(c.psi)) << c.x;
        double err;
        int64_t status;
        // Every table case must end with status 0 and an estimate of at least one epsilon.
        DPSI_status(err, status);
        EXPECT_EQ(status, 0) << c.x;
        EXPECT_GE(err, kEps) << c.x;
    }
    // Called again alone, so the status read back is that of -0.5 and not that of the last table
    // case.
    DPSI(-0.5);
    double err;
    int64_t status;
    DPSI_status(err, status);
    EXPECT_EQ(err, kEps);  // the recurrence alone is exact to rounding
}

TEST(SpecialFunctions, DigammaNearANegativeIntegerWarnsAndReturns) {
    test::CaptureFd capture(2);
    // 1e-9 above the pole at -3: close enough to miss the desired precision, yet not a pole.
    const double x = -3 + 1e-9;
    const double psi = DPSI(x);
    const std::string err = capture.finish();
    double estimate;
    int64_t status;
    DPSI_status(estimate, status);
    // A negative status is a warning: the value is still returned.
    EXPECT_EQ(status, -3);
    EXPECT_GT(estimate, 1.4901161193847656e-8);
    // -1/(x + 3) is -1/1e-9 = -1e9; 100 of slack covers the rest of the sum.
    EXPECT_NEAR(psi, -1e9, 1e2);  // dominated by -1/(x + 3)
    EXPECT_NE(err.find(" SUBPROGRAM DPSI REPORTS ERROR NO.   -3\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\nDesired precision not achieved because X is too near a negative integer \n"),
              std::string::npos)
        << err;
    // Neither the header nor the text carries the "Error: " prefix that fatal poles print.
    EXPECT_EQ(err.find("Error: "), std::string::npos) << err;  // a warning, not an error
    EXPECT_NE(err.find("or a zero of PSI(x) \nTOL\t = "), std::string::npos) << err;
}

TEST(SpecialFunctions, DigammaPolesRaiseAfterTheirReport) {
    struct Case {
        double x;
        const char* header;
        const char* line;
    };
    const Case cases[] = {
        {0, " SUBPROGRAM DPSI REPORTS ERROR NO.    1\n", "Error: X is 0.0 \n"},
        {-3, " SUBPROGRAM DPSI REPORTS ERROR NO.    2\n", "Error: X is a negative integer \nError: X\t = -3 \n"},
        {-12, " SUBPROGRAM DPSI REPORTS ERROR NO.    2\n", "Error: X\t = -12 \n"},
    };
    // Fatal reports are framed by a line of 72 dollar signs.
    const std::string dollars(72, '$');
    for (const Case& c : cases) {
        test::CaptureFd capture(2);
        std::string what;
        try {
            // The exception comes only after the report has been written to standard error.
            DPSI(c.x);
        } catch (const RuntimeError& e) {
            what = e.what();
        }
        const std::string err = capture.finish();
        EXPECT_NE(what.find("DPSI: X is"), std::string::npos) << c.x << ": " << what;
        // The report opens with " \n" and then the dollar line.
        EXPECT_EQ(err.rfind(" \n" + dollars + "\n", 0), 0u) << err;
        EXPECT_NE(err.find(c.header), std::string::npos) << err;
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        // The last 75 characters are the 72 dollars followed by "\n \n".
        EXPECT_EQ(err.substr(err.size() - dollars.size() - 3), dollars + "\n \n") << err;
        double estimate;
        int64_t status;
        DPSI_status(estimate, status);
        // On a pole the estimate is -1; the status is 1 for zero and 2 for any other negative
        // integer.
        EXPECT_EQ(estimate, -1);
        EXPECT_EQ(status, c.x == 0 ? 1 : 2);
    }
}

TEST(SpecialFunctions, DigammaPoleAtLoweredLevelReturnsZero) {
    DPSI(1);                // the first call sets the defaults up
    DPSI_setup(-2, 0, -1);  // reports at level 0: printed, not fatal
    test::CaptureFd capture(2);
    // -4 is a pole, but at the lowered level its report is printed and DPSI returns 0 instead of
    // throwing.
    const double psi = DPSI(-4);
    const std::string err = capture.finish();
    // Undone straight after the call and before any check, so tests run later in the process are
    // not left with the lowered level.
    DPSI_setup(0, 0, -1);
    EXPECT_EQ(psi, 0);
    EXPECT_NE(err.find("\nX is a negative integer \nX\t = -4 \n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Error: "), std::string::npos) << err;
}

TEST(SpecialFunctions, ChebyshevHelpersReportBadCounts) {
    const double cs[] = {2, 0.5, 0.25};
    // (b0 - b2) / 2 with the first coefficient counting half: 1 + 0.5 x + 0.25 (2x^2 - 1).
    EXPECT_DOUBLE_EQ(DCSEVL(cs, 3, 0.5), 1 + 0.25 + 0.25 * (2 * 0.25 - 1));
    {
        // With zero terms, DCSEVL prints report 1 together with the argument and returns 0.
        test::CaptureFd capture(2);
        EXPECT_EQ(DCSEVL(cs, 0, 0.5), 0);
        const std::string err = capture.finish();
        EXPECT_NE(err.find("SUBPROGRAM DCSEVL REPORTS ERROR NO.    1"), std::string::npos) << err;
        EXPECT_NE(err.find("NUMBER OF TERMS .LE. 0 \n\tARG =     0\n"), std::string::npos) << err;
    }
    // Each coefficient is a tenth of the one before, so the tail sums taken from the end are easy
    // to trace.
    const double os[] = {1, 0.1, 0.01, 0.001, 1e-4};
    EXPECT_EQ(DINITS(os, 5, 0.0015), 3);  // 1e-4 + 1e-3 <= eta, + 1e-2 is not
    // With eta 10 the whole tail, 0.1111, fits, so only the first term is kept.
    EXPECT_EQ(DINITS(os, 5, 10), 1);
    struct Case {
        int nos;
        double eta;
        const char* text;
    };
    const Case bad[] = {{5, 1e-5, "Requested accuracy ETA is too small. \nETA\t = 1e-05 \n"},
                        {1, 10, "Requested accuracy ETA is too small."},
                        {0, 1, "Number of coefficients < 1 \n\tNOS =     0\n"}};
    // Each bad case returns nos unchanged and prints its reason; with a single coefficient, even a
    // loose eta of 10 is reported as too small.
    for (const Case& c : bad) {
        test::CaptureFd capture(2);
        EXPECT_EQ(DINITS(os, c.nos, c.eta), c.nos);
        const std::string err = capture.finish();
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
    }
}

TEST(SpecialFunctions, DigammaSeriesTermsForDoublePrecision) {
    // Counted independently from the coefficients for an accuracy of 2^-53 / 10.
    EXPECT_EQ(DINITS(series::kDigamma, series::kDigammaTerms, 1.1102230246251566e-17), 23);
    // The asymptotic series needs 6 terms for the same accuracy.
    EXPECT_EQ(DINITS(series::kDigammaAsymptotic, series::kDigammaAsymptoticTerms, 1.1102230246251566e-17), 6);
}

TEST(SpecialFunctions, InverseComplementaryErrorFunction) {
    struct Case {
        double x, expected;
    };
    const Case cases[] = {
        {1e-300, 26.209469960516124},  // extreme tail
        {1e-100, 15.065574702592646},
        {1e-20, 6.6015806223551426},
        {4e-16, 5.754832421874781},
        {6e-16, 5.7200112323955808},  // second tail
        {1e-10, 4.5728249673894853},
        {0.001, 2.3267537655135247},
        {0.0025, 2.1378252338818508},  // first tail
        {0.0026, 2.1294193738649129},
        {0.05, 1.3859038243496779},
        {0.1, 1.1630871536766741},
        {0.2, 0.9061938024368232},  // central
        {0.5, 0.47693627620446987},
        {0.9, 0.088855990494257667},
        {1.3, -0.2724627147267544},
        {1.8, -0.90619380243682331},
        {1.9, -1.1630871536766738},
        {1.999, -2.3267537655135466},
        {1.99999, -3.1234132743398734},
    };
    // The tolerance is relative: 2e-15 times |expected|, both in the tails and near the centre.
    for (const Case& c : cases) EXPECT_NEAR(erfcinv(c.x), c.expected, 2e-15 * std::fabs(c.expected)) << c.x;
    // Symmetric wherever 2 - x is exact: central, first and second tail.
    for (double x : {0.25, 0.0625, 0x1p-10, 0x1p-30, 0x1p-50}) EXPECT_EQ(erfcinv(2 - x), -erfcinv(x)) << x;
    // erfcinv is 0 at 1, plus or minus infinity at the ends 0 and 2, and NaN outside [0, 2].
    EXPECT_EQ(erfcinv(1), 0);
    EXPECT_EQ(erfcinv(0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(erfcinv(2), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(erfcinv(-0.1)));
    EXPECT_TRUE(std::isnan(erfcinv(2.1)));
}

TEST(SpecialFunctions, InverseErrorFunction) {
    struct Case {
        double x, expected;
    };
    const Case cases[] = {
        {0.1, 0.088855990494257692},     {-0.5, -0.47693627620446987},    {0.8, 0.90619380243682331},
        {0.81, 0.92671937749552884},     {-0.95, -1.3859038243496777},    {0.9975, 2.1378252338818554},
        {0.998, 2.1851242191330041},     {0.999999, 3.4589107372754988},  {-0.9999999999, -4.5728249585449249},
    };
    for (const Case& c : cases) EXPECT_NEAR(erfinv(c.x), c.expected, 2e-15 * std::fabs(c.expected)) << c.x;
    // At 0, at ±1 and beyond, erfinv gives 0, unlike the infinities and NaN of erfcinv.
    for (double x : {0.0, 1.0, -1.0, -2.0, 3.0}) EXPECT_EQ(erfinv(x), 0) << x;
}

TEST(SpecialFunctions, CentralSeriesAtItsEnds) {
    // The central series at (0, 1), scaled by 0.8, matches the erfinv(0.8) value from the table
    // above.
    EXPECT_NEAR(erf_series(0, 1) * 0.8, 0.90619380243682331, 1e-15);
    EXPECT_NEAR(erf_series(0, -1), std::sqrt(M_PI) / 2, 1e-15);  // erfinv'(0)
    // A first argument of 4 yields NaN.
    EXPECT_TRUE(std::isnan(erf_series(4, 0)));
}

}  // namespace
}  // namespace talvoren
