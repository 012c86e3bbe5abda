/*
 * Implements the seeded Mersenne Twister. fill() runs a linear congruential sequence from the seed
 * to fill the 624-word state. uniform() regenerates all 624 words whenever the index has run past
 * the end, then tempers one word into a double.
 */
#include "algo/cnv/mt_random.h"

namespace talvoren {
namespace {
constexpr int kWords = 624;
constexpr int kMiddle = 397;
constexpr int kDiscarded = 52;  // the state starts at the 52nd value of the sequence
constexpr uint32_t kMultiplier = 69069;
constexpr uint32_t kUpper = 0x80000000u, kLower = 0x7FFFFFFFu;
constexpr double kTwoPowMinus32 = 2.3283064365386963e-10;
constexpr double kZeroReplacement = 1.1641532185403984e-10;
}  // namespace

MTRandom::MTRandom(int32_t seed) { fill(seed); }

void MTRandom::fill(int32_t seed) {
    seed_ = seed;
    uint32_t x = static_cast<uint32_t>(seed);  // x_0
    // Skips x_1 to x_51, so mt_[0] receives x_52.
    for (int k = 1; k < kDiscarded; ++k) x = kMultiplier * x + 1;
    for (int j = 0; j < kWords; ++j) {
        x = kMultiplier * x + 1;
        mt_[j] = x;
    }
    // An index of kWords makes the first uniform() call twist the state before it reads a word.
    index_ = kWords;
}

double MTRandom::uniform() {
    if (index_ >= kWords) {
        for (int k = 0; k < kWords; ++k) {
            const uint32_t y = (mt_[k] & kUpper) | (mt_[(k + 1) % kWords] & kLower);
            mt_[k] = mt_[(k + kMiddle) % kWords] ^ (y >> 1) ^ mag01_[y & 1];
        }
        index_ = 0;
    }
    uint32_t y = mt_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y == 0 ? kZeroReplacement : y * kTwoPowMinus32;
}

}  // namespace talvoren
