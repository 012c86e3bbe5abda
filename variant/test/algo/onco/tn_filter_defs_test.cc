// The somatic filters' keys, display names and option rows.
#include "algo/onco/tn_filter_defs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace talvoren {
namespace {

// Walks tn_filter_defs up to the row with a null key, and each filter's options up to the row with
// a null name.
TEST(TNFilterDefs, NineteenFiltersWithArgumentOptions) {
    std::map<std::string, const TNFilterDef*> registry;  // first registration of a key wins
    int count = 0;
    for (const TNFilterDef* f = tn_filter_defs; f->key; ++f, ++count) {
        // emplace returns false for a key that is already present, so a duplicate fails here and
        // prints its name.
        EXPECT_TRUE(registry.emplace(f->key, f).second) << f->key;
        for (const OptionTable::Entry* o = f->options; o->name; ++o) {
            EXPECT_EQ(o->has_arg, 1) << o->name;
            EXPECT_EQ(o->letter, 0) << o->name;
            EXPECT_NE(o->help, nullptr) << o->name;
        }
    }
    EXPECT_EQ(count, 19);
    // std::map keeps its keys sorted, so these are the alphabetically first and last keys.
    EXPECT_EQ(registry.begin()->first, "base_qual");
    EXPECT_EQ(registry.rbegin()->first, "weak_evidence");
    for (const char* key : {"weak_evidence", "panel_of_normals", "strand_bias"})
        EXPECT_EQ(registry.at(key)->options->name, nullptr) << key;
    EXPECT_STREQ(registry.at("contamination")->options->name, "contamination");
    EXPECT_STREQ(registry.at("slippage")->options[1].name, "slippage_rate");
}

}  // namespace
}  // namespace talvoren
