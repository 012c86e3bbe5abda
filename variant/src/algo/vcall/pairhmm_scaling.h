#pragma once
// Initial scaling constants of the PairHMM engine families: 2^120 keeps the
// forward sums away from underflow; the kernels subtract its base-10 logarithm
// from their results. Each family (haplotype-major HR, read-major RH) holds its
// own pair in its own precision, computed before main.

namespace talvoren {

template <class T>
struct EngineHRScaling {
    static const T& initial_constant();
    static const T& log10_initial_constant();
};

template <class T>
struct EngineRHScaling {
    static const T& initial_constant();
    static const T& log10_initial_constant();
};

extern template struct EngineHRScaling<float>;
extern template struct EngineHRScaling<double>;
extern template struct EngineRHScaling<float>;
extern template struct EngineRHScaling<double>;

}  // namespace talvoren
