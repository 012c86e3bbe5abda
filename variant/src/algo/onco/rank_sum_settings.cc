/*
 * Holds two separate rank-sum test objects, each built with direction -1 as a function-local
 * static. Both are forced during static initialisation, so later calls only read them.
 */
#include "algo/onco/rank_sum_settings.h"

namespace talvoren {
namespace {
constexpr int32_t kOneSidedLower = -1;
}

const RankSumTest& tnhaplotyper_rank_sum_test() {
    static const RankSumTest test{kOneSidedLower};
    return test;
}

const RankSumTest& tnhaplotyper_novo_rank_sum_test() {
    static const RankSumTest test{kOneSidedLower};
    return test;
}

namespace {
[[maybe_unused]] const bool built = (tnhaplotyper_rank_sum_test(), tnhaplotyper_novo_rank_sum_test(), true);
}  // namespace

}  // namespace talvoren
