// The real driver binary, run as a user runs it.
#include <gtest/gtest.h>

#include "support/test_util.h"

namespace talvoren {
namespace {

TEST(DriverE2E, VersionGoesAloneToStandardOutput) {
    auto r = test::run_driver({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("driver ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace talvoren
