#pragma once
// Coefficient tables of the special functions (special_function_series.cc);
// read only by the digamma, inverse-error-function and Stirling-error code.

namespace talvoren::series {

constexpr int kDigammaTerms = 42;
constexpr int kDigammaAsymptoticTerms = 16;
extern const double kDigamma[kDigammaTerms];
extern const double kDigammaAsymptotic[kDigammaAsymptoticTerms];

// The four inverse-error-function series, stored one after the other.
constexpr int kInverseErfSeriesTerms[4] = {39, 27, 38, 26};
constexpr int kInverseErfTerms = 39 + 27 + 38 + 26;
extern const double kInverseErf[kInverseErfTerms];

// Stirling's error term at n = 0, 0.5, 1, ..., 15.
constexpr int kStirlingErrorHalvesTerms = 31;
extern const double kStirlingErrorHalves[kStirlingErrorHalvesTerms];

}  // namespace talvoren::series
