/*
 * Checks the shared read-filter contract with a one-parameter filter registered just for this
 * test. Specs are created through the registry, a parse failure yields no filter, the base class
 * answers init and extraBytes, and clone keeps the parsed state.
 */
#include "readdata/read_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "algo/read_filter_registry.h"
#include "readdata/read.h"

namespace talvoren {
namespace {

// A filter with one parameter, created through the registry like every filter.
class MinLengthFilter : public ReadFilter {
public:
    explicit MinLengthFilter(const char* filterName) : ReadFilter(filterName) {}
    bool parse(const char* params) override {
        if (!params) return true;
        char* end;
        minLength = static_cast<int>(std::strtol(params, &end, 10));
        // Succeeds only if strtol consumed at least one character and nothing trails it: "30"
        // gives 30, but "x" leaves end at params, so creation fails.
        return end != params && *end == 0;
    }
    // Returning the same pointer keeps the read; null drops it.
    Read* apply(Read* r) override { return r->len >= minLength ? r : nullptr; }
    ReadTransform* clone(FAHandle*) const override { return new MinLengthFilter(*this); }
    static void usage(const char*) {}
    int minLength = 1;
};

TEST(ReadFilterInterface, CreatedByNameWithDefaultsParsedAndCloned) {
    // Constructing the builder makes the name known to createReadFilter; the erase at the end of
    // the test removes it again.
    static TemplateReadFilterBuilder<MinLengthFilter> builder("TestOnlyMinLength", "__INTERNAL__");
    struct Case {
        const char* spec;
        bool created;
        int minLength;
    } cases[] = {{"TestOnlyMinLength", true, 1}, {"TestOnlyMinLength,30", true, 30}, {"TestOnlyMinLength,x", false, 0}};
    for (const Case& c : cases) {
        std::unique_ptr<ReadFilter> f(createReadFilter(c.spec));
        ASSERT_EQ(f != nullptr, c.created) << c.spec;
        if (!f) continue;
        EXPECT_EQ(f->name, "TestOnlyMinLength");
        // The base answers for what a filter does not override.
        EXPECT_TRUE(f->init(nullptr, nullptr, nullptr));
        EXPECT_EQ(f->extraBytes(nullptr, nullptr, 12), 0u);
        std::unique_ptr<ReadTransform> copy(f->clone(nullptr));
        EXPECT_EQ(copy->name, f->name);
        // A parsed 30 must survive the copy into the clone.
        EXPECT_EQ(static_cast<MinLengthFilter*>(copy.get())->minLength, c.minLength) << c.spec;
    }
    read_filter_registry().erase("TestOnlyMinLength");
}

}  // namespace
}  // namespace talvoren
