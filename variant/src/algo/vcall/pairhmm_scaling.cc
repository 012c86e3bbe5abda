/*
 * Defines the PairHMM scaling constants for both engine families in both precisions. Each getter
 * caches its value in a function-local static, computed in double and then converted to T. The
 * explicit instantiations provide the four specializations that the header declares extern. A
 * namespace-scope initializer touches all eight getters before main.
 */
#include "algo/vcall/pairhmm_scaling.h"

#include <cmath>

namespace talvoren {
namespace {

// 2^120, and its logarithm computed in double and rounded to T.
template <class T>
T scale() {
    // 2^120 is about 1.33e36, below float's maximum of about 3.4e38, so the float conversion stays
    // finite.
    return static_cast<T>(std::ldexp(1.0, 120));
}
template <class T>
T log10_scale() {
    // log10(2^120) is 120·log10(2), about 36.12, and is rounded once from double to T.
    return static_cast<T>(std::log10(std::ldexp(1.0, 120)));
}

}  // namespace

template <class T>
const T& EngineHRScaling<T>::initial_constant() {
    static const T value = scale<T>();
    return value;
}
template <class T>
const T& EngineHRScaling<T>::log10_initial_constant() {
    static const T value = log10_scale<T>();
    return value;
}
template <class T>
const T& EngineRHScaling<T>::initial_constant() {
    static const T value = scale<T>();
    return value;
}
template <class T>
const T& EngineRHScaling<T>::log10_initial_constant() {
    static const T value = log10_scale<T>();
    return value;
}

template struct EngineHRScaling<float>;
template struct EngineHRScaling<double>;
template struct EngineRHScaling<float>;
template struct EngineRHScaling<double>;

namespace {
template <template <class> class Family, class T>
bool build() {
    Family<T>::initial_constant();
    Family<T>::log10_initial_constant();
    return true;
}
// && would stop at a false value, but every build returns true, so all four run.
[[maybe_unused]] const bool built = build<EngineHRScaling, float>() && build<EngineHRScaling, double>() &&
                                    build<EngineRHScaling, float>() && build<EngineRHScaling, double>();
}  // namespace

}  // namespace talvoren
