#pragma once
// The Mersenne Twister (MT19937) of the copy-number segmentation, seeded through
// a congruential sequence so that its stream is fixed by the seed.

#include <cstdint>

namespace talvoren {

class MTRandom {
public:
    explicit MTRandom(int32_t seed);
    virtual ~MTRandom() = default;

    // The next value in (0, 1): a tempered 32-bit word times 2^-32 (0 is replaced
    // by half of 2^-32's double).
    double uniform();

private:
    void fill(int32_t seed);

    uint32_t mag01_[2] = {0, 0x9908B0DFu};
    uint32_t mt_[624];
    int32_t index_;
    int32_t seed_;
};

}  // namespace talvoren
