#include "base/check.h"

#include <gtest/gtest.h>

#include <csignal>

namespace talvoren {
namespace {

int checked_half(int x) {
    TV_ASSERT(x % 2 == 0);
    return x / 2;
}

// The test program is built with NDEBUG in release builds: the check must stay on.
TEST(Check, FailedAssertionAbortsNamingFileFunctionAndExpression) {
    EXPECT_EQ(checked_half(4), 2);
    EXPECT_EXIT(checked_half(3), testing::KilledBySignal(SIGABRT),
                "check_test\\.cc:[0-9]+: int talvoren::.*checked_half\\(int\\): "
                "Assertion `x % 2 == 0' failed\\.");
}

}  // namespace
}  // namespace talvoren
