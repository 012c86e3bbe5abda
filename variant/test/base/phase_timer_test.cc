/*
 * Tests the process-wide registry of named timers. get finds or creates a timer, a Scope counts a
 * call and adds its elapsed time, and report writes one line per name plus a final overall line,
 * resetting the records when asked to. Each test removes the names it created, because every
 * report lists all registered timers.
 */
#include "base/phase_timer.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace talvoren {
namespace {

// Returns the first report line that starts with the name followed by ": ", or an empty string.
// The ": " keeps a longer name with the same prefix from matching.
std::string line_of(const std::string& report, const std::string& name) {
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ": ", 0) == 0) return line;
    return {};
}

// wall holds microseconds. Two count-only scopes add calls but no time, so the 0.5 s average of
// the timed calls is scaled to 4 calls, which gives 2.000 real. A timer that has only counted
// calls is left out of the report.
TEST(PhaseTimer, CountedOnlyCallsScaleTheTimedAverage) {
    PhaseTimer* t = PhaseTimer::get("test_scaled");
    t->wall = 1000000;  // two timed calls totalling 1.0 s
    t->calls = 2;
    { auto s = PhaseTimer::Scope::count_only(t); }
    { auto s = PhaseTimer::Scope::count_only(t); }
    PhaseTimer* only_counted = PhaseTimer::get("test_only_counted");
    { auto s = PhaseTimer::Scope::count_only(only_counted); }
    std::ostringstream out;
    PhaseTimer::report(out, false);
    EXPECT_EQ(line_of(out.str(), "test_scaled"), "test_scaled: 4 calls 0.000 user 0.000 sys 2.000 real");
    EXPECT_EQ(line_of(out.str(), "test_only_counted"), "");
    PhaseTimer::remove("test_scaled");
    PhaseTimer::remove("test_only_counted");
}

// Names are sorted byte by byte, so "test_C" comes before "test_a". The report ends with the
// overall line, which carries a mem field.
TEST(PhaseTimer, ReportIsOrderedByNameAndEndsWithOverall) {
    for (const char* name : {"test_b", "test_a", "test_C"}) {
        PhaseTimer::Scope s(PhaseTimer::get(name));
    }
    std::ostringstream out;
    PhaseTimer::report(out, false);
    std::string r = out.str();
    auto a = r.find("test_a: 1 calls"), b = r.find("test_b: 1 calls"), c = r.find("test_C: 1 calls");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(c, a);  // byte-wise: upper case first
    EXPECT_LT(a, b);
    EXPECT_TRUE(std::regex_search(
        r, std::regex("\noverall: [0-9]+ mem [0-9]+\\.[0-9]{3} user [0-9]+\\.[0-9]{3} sys "
                      "[0-9]+\\.[0-9]{3} real\n$")));
    for (const char* name : {"test_b", "test_a", "test_C"}) PhaseTimer::remove(name);
}

// Passing true to report zeroes calls and wall after writing.
TEST(PhaseTimer, ResetZeroesRecords) {
    PhaseTimer* t = PhaseTimer::get("test_reset");
    { PhaseTimer::Scope s(t); }
    std::ostringstream out;
    PhaseTimer::report(out, true);
    EXPECT_EQ(t->calls.load(), 0u);
    EXPECT_EQ(t->wall.load(), 0u);
    PhaseTimer::remove("test_reset");
}

// A Scope on nullptr and a second stop do nothing, so the call is counted once.
TEST(PhaseTimer, ScopesAreSafeOnNullAndWhenStoppedTwice) {
    PhaseTimer::Scope null_scope(nullptr);
    null_scope.stop();
    null_scope.stop();
    PhaseTimer* t = PhaseTimer::get("test_twice");
    PhaseTimer::Scope s(t);
    s.stop();
    s.stop();
    EXPECT_EQ(t->calls.load(), 1u);
    PhaseTimer::remove("test_twice");
}

// Four threads each run 1000 scopes on one timer, and all 4000 calls must be counted.
TEST(PhaseTimer, ConcurrentScopesAllCount) {
    PhaseTimer* t = PhaseTimer::get("test_threads");
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([t] {
            for (int k = 0; k < 1000; ++k) PhaseTimer::Scope s(t);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(t->calls.load(), 4000u);
    PhaseTimer::remove("test_threads");
}

}  // namespace
}  // namespace talvoren
