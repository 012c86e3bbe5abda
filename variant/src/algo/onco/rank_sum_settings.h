#pragma once
// The rank-sum test objects of the per-sample rank-sum annotators of the
// tumor-normal haplotype callers; each starts as a one-sided test (direction -1).

#include "base/stat_tests.h"

namespace talvoren {

// Of the TNhaplotyper module.
const RankSumTest& tnhaplotyper_rank_sum_test();
// Of the TNhaplotyperNovo module (the caller inside Pairlux).
const RankSumTest& tnhaplotyper_novo_rank_sum_test();

}  // namespace talvoren
