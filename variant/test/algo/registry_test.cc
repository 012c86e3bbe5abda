/*
 * Exercises the name-keyed registries for algos, read filters and help topics. Constructing a
 * builder registers it, and creation looks up the exact name in argv[0] and parses the remaining
 * words. Help printers write to standard error, which the tests capture with CaptureFd on
 * descriptor 2. The registries are process-wide and keep builder addresses, so a test that
 * registers a builder on the stack must erase or restore the entry before that builder is
 * destroyed. Args supplies the writable argc/argv pair these entry points take.
 */
#include "algo/algo_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "algo/help_topics.h"
#include "algo/read_filter_registry.h"
#include "support/test_plugins.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Keeps the words and an argv of pointers into them, so argv is valid only while this object lives
// and words is left unchanged.
struct Args {
    explicit Args(std::vector<std::string> words) : words(std::move(words)) {
        // Loops over this->words, not the moved-from parameter; &w[0] is a writable pointer to
        // each string's own null-terminated buffer.
        for (std::string& w : this->words) argv.push_back(&w[0]);
        // argv ends with a null entry like a main() argument vector, but argc() leaves it out:
        // {"algo"} gives argc 1 and two argv entries.
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    std::vector<std::string> words;
    std::vector<char*> argv;
};

TEST(AlgoRegistry, ListedFollowsTheGroup) {
    struct Case {
        const char* group;
        bool listed;
    };
    // Per these cases a missing or empty group still counts as listed, and both unlisted groups
    // begin with an underscore.
    const Case cases[] = {{nullptr, true}, {"", true}, {"Metrics", true}, {"_TNcnv", false}, {"__INTERNAL__", false}};
    for (const Case& c : cases) {
        {
            // Constructing the builder registers it under the probe name; the inner block destroys
            // it before the erase below.
            TemplateAlgoBuilder<test::TestOnlyAlgo> builder("TestOnlyGroupProbe", c.group);
            EXPECT_EQ(builder.listed(), c.listed) << (c.group ? c.group : "(null)");
            // A null group is stored as the empty string.
            EXPECT_EQ(builder.group, c.group ? c.group : "");
        }
        // The registry keeps the builder's address, so the entry is erased to leave no pointer to
        // the destroyed builder for later iterations and tests.
        algo_registry().erase("TestOnlyGroupProbe");
    }
}

TEST(AlgoRegistry, CreatesByExactNameAndCopiesTheGroup) {
    AlgoContext ctx;
    ctx.mode = kModeTraversal;
    // argv[0] selects the algo, "-c 7" fills count and the leftover word becomes an output.
    Args group({"TestOnlyAlgo", "-c", "7", "out.txt"});
    std::unique_ptr<Algo> algo(createAlgo(ctx, group.argc(), group.argv.data()));
    ASSERT_TRUE(algo);
    auto* probe = dynamic_cast<test::TestOnlyAlgo*>(algo.get());
    ASSERT_TRUE(probe);
    // The group comes from the registered builder, not from the arguments.
    EXPECT_EQ(probe->group, "_test");
    EXPECT_EQ(probe->name, "TestOnlyAlgo");
    EXPECT_EQ(probe->count, 7);
    EXPECT_EQ(probe->outputs, std::vector<std::string>{"out.txt"});

    // Lookup is case-sensitive; an unknown name prints one line to standard error and yields null.
    Args wrong_case({"testonlyalgo"});
    test::CaptureFd err(2);
    EXPECT_EQ(createAlgo(ctx, 1, wrong_case.argv.data()), nullptr);
    EXPECT_EQ(err.finish(), "Unknown algo testonlyalgo\n");
}

TEST(AlgoRegistry, LaterRegistrationReplacesTheEarlier) {
    // Saved so the real builder can be put back once the stack-allocated replacement is gone.
    AlgoBuilder* original = algo_registry().at("TestOnlyAlgo");
    {
        // Registering under an existing name overwrites the entry rather than adding a second one.
        TemplateAlgoBuilder<test::TestOnlyAlgo> replacement("TestOnlyAlgo", "Other");
        EXPECT_EQ(algo_registry().at("TestOnlyAlgo"), &replacement);
        AlgoContext ctx;
        Args group({"TestOnlyAlgo"});
        std::unique_ptr<Algo> algo(createAlgo(ctx, 1, group.argv.data()));
        EXPECT_EQ(algo->group, "Other");
    }
    // Restores the original; otherwise the registry would keep the address of the destroyed
    // replacement.
    algo_registry()["TestOnlyAlgo"] = original;
}

// Runs the help printer with standard error captured and returns everything it wrote.
std::string algo_help(std::vector<std::string> words) {
    Args args(std::move(words));
    test::CaptureFd err(2);
    printAlgoHelp(args.argc(), args.argv.data());
    return err.finish();
}

TEST(AlgoHelp, ListsListedAlgosInByteOrder) {
    const std::string text = algo_help({"algo"});
    // rfind from position 0 can only match at the start, so this checks that the text begins with
    // the header.
    EXPECT_EQ(text.rfind("\nAvailable algos:\n", 0), 0u) << text;
    const std::string tail = "\nFor specific algo help information, type\n  driver --help algo algo_name\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Byte order puts 'Z' (0x5A) before 'a' (0x61); a case-insensitive sort would fail this check.
    const auto upper = text.find("  ZTestOnly\n"), lower = text.find("  aTestOnly\n");
    ASSERT_NE(upper, std::string::npos);
    ASSERT_NE(lower, std::string::npos);
    EXPECT_LT(upper, lower);  // upper case sorts first
    EXPECT_EQ(text.find("TestOnlyAlgo"), std::string::npos);  // hidden group
}

TEST(AlgoHelp, PrintsUsageOfNamedAlgosHiddenOrNot) {
    // Each name is handled in turn: an unknown one gets an error line and the rest still print,
    // and an algo in an unlisted group still shows its usage.
    EXPECT_EQ(algo_help({"algo", "NoSuchAlgo", "TestOnlyAlgo"}),
              "Unknown algo NoSuchAlgo\n"
              "Usage for TestOnlyAlgo:\n"
              "  driver --algo TestOnlyAlgo [options] OUTPUT\n"
              "Options for TestOnlyAlgo:\n"
              "  -c, --count           Number of things (0 to 100)\n"
              "      --label           A label\n"
              "                        spread over two lines\n"
              "      --flag            A switch\n");
    // With no words at all nothing is printed.
    EXPECT_EQ(algo_help({}), "");
}

TEST(ReadFilterRegistry, SplitsTheSpecificationAtTheFirstComma) {
    struct Case {
        const char* spec;
        std::string params;
    };
    // With no comma the recorded params read "(null)", distinct from the empty string a trailing
    // comma gives; everything after the first comma, further commas included, passes as one
    // string.
    const Case cases[] = {
        {"TestOnlyRecordingFilter", "(null)"},
        {"TestOnlyRecordingFilter,", ""},
        {"TestOnlyRecordingFilter,a=1,b=x,y", "a=1,b=x,y"},
    };
    for (const Case& c : cases) {
        test::recorded_filter_requests().clear();
        // The recording filter only logs the request and builds nothing, hence null.
        EXPECT_EQ(createReadFilter(c.spec), nullptr);
        ASSERT_EQ(test::recorded_filter_requests().size(), 1u) << c.spec;
        EXPECT_EQ(test::recorded_filter_requests()[0].first, "TestOnlyRecordingFilter");
        EXPECT_EQ(test::recorded_filter_requests()[0].second, c.params) << c.spec;
    }
    test::recorded_filter_requests().clear();
    test::CaptureFd err(2);
    // An unknown name is reported on standard error and no factory runs, as the empty record below
    // shows.
    EXPECT_EQ(createReadFilter("NoSuchFilter,x=1"), nullptr);
    EXPECT_EQ(err.finish(), "Unknown ReadFilter NoSuchFilter\n");
    EXPECT_TRUE(test::recorded_filter_requests().empty());
}

TEST(ReadFilterRegistry, HelpListsPublicFiltersAndPrintsNamedUsage) {
    std::string list;
    {
        Args args({"read_filter"});
        test::CaptureFd err(2);
        printReadFilterHelp(args.argc(), args.argv.data());
        list = err.finish();
    }
    EXPECT_EQ(list.rfind("\nAvailable read filters:\n", 0), 0u);
    EXPECT_NE(list.find("  TestOnlyRecordingFilter\n"), std::string::npos);
    EXPECT_EQ(list.find("_TestOnlyThrowingFilter"), std::string::npos);  // internal
    EXPECT_NE(list.find("\nFor specific read filter help information, type\n"
                        "  driver --help read_filter read_filter_name\n"),
              std::string::npos);

    test::recorded_filter_usages().clear();
    Args named({"read_filter", "NoSuchFilter", "TestOnlyRecordingFilter"});
    test::CaptureFd err(2);
    printReadFilterHelp(named.argc(), named.argv.data());
    // Unlike creation and algo help, an unknown name here is skipped without a message; only the
    // known filter's usage appears.
    EXPECT_EQ(err.finish(), "TestOnlyRecordingFilter option:\n\n  --read_filter TestOnlyRecordingFilter,key=value\n\n");
    // The filter's own usage hook runs once, for the known name only.
    EXPECT_EQ(test::recorded_filter_usages(), std::vector<std::string>{"TestOnlyRecordingFilter"});
}

TEST(HelpTopics, NamesInByteOrderWithoutHiddenOnes) {
    // The topic stays registered for the rest of the process; the leading underscore keeps it out
    // of the default list.
    registerHelpTopic("_test_hidden_topic", [](int, char**) {});
    const std::vector<std::string> listed = {"algo", "cram_read_options", "cram_write_options", "read_filter",
                                             "read_flag_bits"};
    EXPECT_EQ(helpTopicNames(false), listed);
    std::vector<std::string> all = helpTopicNames(true);
    // With hidden topics included it sorts first, since '_' (0x5F) precedes every lowercase
    // letter.
    EXPECT_EQ(all.front(), "_test_hidden_topic");
    EXPECT_NE(findHelpTopic("_test_hidden_topic"), nullptr);
    EXPECT_EQ(findHelpTopic("nope"), nullptr);
}

}  // namespace
}  // namespace talvoren
