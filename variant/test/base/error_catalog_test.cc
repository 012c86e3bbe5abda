#include "base/error_catalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace talvoren {
namespace {

TEST(ErrorCatalog, FormatsWithoutReplacementBehindErrorPrefix) {
    EXPECT_STREQ(format_err("%s: Missing reference", "VarCal"), "Error: VarCal: Missing reference");
    EXPECT_STREQ(err_fmt("Failed to read %s: %s\n"), "Error: Failed to read %s: %s\n");
    EXPECT_STREQ(TV_FORMAT_ERR("%s: bad value %d", "Algo", 7), "Error: Algo: bad value 7");
}

TEST(ErrorCatalog, LongMessagesAreCutToTheBuffer) {
    std::string arg(10000, 'x');
    std::string text = format_err("%s", arg.c_str());
    // "Error: %s" and its zero byte take 10 of the 4096 bytes.
    EXPECT_EQ(text.size(), 4096u - 10 - 1);
    EXPECT_EQ(text.substr(0, 7), "Error: ");
}

TEST(ErrorCatalog, CollectsEveryReportingPlace) {
    const char* a = TV_ERRFMT("catalog test: shared text %d\n");
    const char* b = TV_ERRFMT("catalog test: shared text %d\n");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const ErrorCatalog& c = error_catalog();
    auto it = c.formats.find("catalog test: shared text %d\n");
    ASSERT_NE(it, c.formats.end());
    EXPECT_EQ(it->second, 2u);  // two places, one text
}

// A catalog built from a replacement list and a table of formats of our own.
struct ReplacementCase {
    std::vector<const char*> replacements;
    std::vector<const char*> formats;
    std::string listing;
};

std::string dump(const ErrorCatalog& c) {
    test::CaptureFd err(2);
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    dump_error_catalog(c, out);
    fclose(out);
    std::string s(buf, len);
    free(buf);
    err.finish();
    return s;
}

TEST(ErrorCatalog, ListsNumberedGroupsThenUnnumberedTexts) {
    const char* const repl[] = {"(12) Bad %s\n", "(3) Other %d\n", "no paren here", nullptr};
    const char* const fmts[] = {"Bad %s\n", "zeta\n", "Alpha\n", "alpha\n", "alpha\n",
                                "Other %d\n"};
    ErrorCatalog c;
    build_error_catalog(c, repl, std::begin(fmts), std::end(fmts));
    EXPECT_EQ(c.formats.at("alpha\n"), 2u);
    EXPECT_EQ(c.replacements.size(), 2u);
    // Texts differing only in case are listed once: the one used at most places.
    EXPECT_EQ(dump(c), "3\tOther %d\n12\tBad %s\n-1\talpha\n-1\tzeta\n");
}

TEST(ErrorCatalog, ReplacementIsFormattedWhole) {
    // The process catalog has no replacements; exercise the lookup on a built one.
    const char* const repl[] = {"(12) Missing %s\n", nullptr};
    ErrorCatalog& c = error_catalog();
    ErrorCatalog saved = c;
    const char* const fmts[] = {"Missing %s\n"};
    build_error_catalog(c, repl, std::begin(fmts), std::end(fmts));
    std::string text = format_err("Missing %s\n", "file");
    std::string fmt = err_fmt("Missing %s\n");
    c = saved;
    EXPECT_EQ(text, "(12) Missing file\n");
    EXPECT_EQ(fmt, "(12) Missing %s\n");
}

TEST(ErrorCatalog, NearestReplacementKeysFollowUnnumberedTexts) {
    auto r = test::run_driver({"--query_error_format"});
    ASSERT_EQ(r.status, 0);
    // With no replacements every line is "-1", a tab and a text, and none is "???".
    EXPECT_NE(r.err.find("-1\tFork failed\n"), std::string::npos);
    EXPECT_EQ(r.err.find("???"), std::string::npos);
}

}  // namespace
}  // namespace talvoren
