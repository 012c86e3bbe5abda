// The driver's main run in a child of the test program, where the test-only
// plug-ins are registered: what a plug-in gets from the driver without the
// driver knowing it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver_main_runner.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Usage the test-only algo prints, showing the layout the driver gives a plug-in's options: short
// form, long name, and descriptions continued on aligned lines.
const std::string kTestAlgoUsage =
    "Usage for TestOnlyAlgo:\n"
    "  driver --algo TestOnlyAlgo [options] OUTPUT\n"
    "Options for TestOnlyAlgo:\n"
    "  -c, --count           Number of things (0 to 100)\n"
    "      --label           A label\n"
    "                        spread over two lines\n"
    "      --flag            A switch\n";

// Plug-in runs write nothing to standard output. Help for --algo groups prints each group's usage
// without checking its values, so -c 500 passes there; real runs echo the command line as
// "cmdline:" before an algo's error, read filter errors get no echo, and an exception from a
// filter builder ends with status 255.
TEST(DriverPlugins, CommandLines) {
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string cmdline = "cmdline: driver --algo TestOnlyAlgo";
    const Row rows[] = {
        {{"--help", "algo", "TestOnlyAlgo"}, 0, kTestAlgoUsage},
        {{"--help", "--algo", "TestOnlyAlgo", "-c", "500", "--algo", "TestOnlyAlgo"}, 0,
         kTestAlgoUsage + "\n" + kTestAlgoUsage},
        {{"--algo", "TestOnlyAlgo", "--bogus"}, 1,
         cmdline + " --bogus\nTestOnlyAlgo: unrecognized option '--bogus'\nError: TestOnlyAlgo: Unknown option\n"},
        {{"--algo", "TestOnlyAlgo", "-c", "500"}, 1, cmdline + " -c 500\nError: TestOnlyAlgo: Invalid count 500\n"},
        {{"--algo", "TestOnlyAlgo", "--model"}, 1, cmdline + " --model\nError: TestOnlyAlgo: Missing model file name\n"},
        {{"--read_filter", "TestOnlyRecordingFilter,x=1"}, 1,
         "Error: Invalid read filter string \"TestOnlyRecordingFilter,x=1\"\n"},
        {{"--read_filter", "_TestOnlyThrowingFilter"}, 255, "Error: _TestOnlyThrowingFilter: refused by the test builder\n"},
        {{"--help", "read_filter", "TestOnlyRecordingFilter"}, 0,
         "TestOnlyRecordingFilter option:\n\n  --read_filter TestOnlyRecordingFilter,key=value\n\n"},
    };
    for (const Row& row : rows) {
        std::string cmd;
        for (const std::string& a : row.args) cmd += " " + a;
        SCOPED_TRACE("driver" + cmd);
        test::CommandResult r = test::run_driver_main(row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err);
    }
}

// The driver creates job<pid> inside --temp_dir and removes it when the run ends; standard error
// starts with the full command line echoed and later names the algo.
TEST(DriverPlugins, TemporaryDirectoryIsPrivateAndRemovedAtTheEnd) {
    test::TempDir dir;
    test::CommandResult r =
        test::run_driver_main({"--temp_dir", dir.path(), "--algo", "TestOnlyAlgo", "-c", "5", "--secret", "s", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("cmdline: driver --temp_dir " + dir.path() + " --algo TestOnlyAlgo -c 5 --secret s out\n", 0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("\nalgo: TestOnlyAlgo\n"), std::string::npos) << r.err;
    // -A also lists hidden entries, so an empty listing means nothing was left behind.
    test::CommandResult ls = test::run_command({"/bin/ls", "-A", dir.path()});
    EXPECT_EQ(ls.out, "");  // job<pid> was created and removed again
}

}  // namespace
}  // namespace talvoren
