// The annotators' header definitions hold exactly what their registrations need.
#include "algo/annotator/annotation_defs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace talvoren {
namespace {

// The INFO and FORMAT registries as the annotator builders fill them: every
// row under its own name, by its own kind, in registration order.
struct Registries {
    // Both maps are keyed by field name and map to the table the row came from. Multimap keeps
    // rows with equal names in insertion order, which is the order the expected vectors follow.
    std::multimap<std::string, const AnnotationTableInfo*> info, format;
    Registries() {
        // The table list ends at an entry with null defs, and each defs array ends at a row with a
        // null name.
        for (const AnnotationTableInfo* t = annotation_tables; t->defs; ++t)
            for (const AnnotationDef* d = t->defs; d->name; ++d)
                (d->kind == kInfoField ? info : format).emplace(d->name, t);
    }
    // Lists, in registration order, the algo of every table that registers `name` in `reg`. A
    // table with a null algo is reported as "general".
    static std::vector<std::string> bound(const std::multimap<std::string, const AnnotationTableInfo*>& reg,
                                          const char* name) {
        std::vector<std::string> algos;
        auto range = reg.equal_range(name);
        for (auto it = range.first; it != range.second; ++it)
            algos.push_back(it->second->algo ? it->second->algo : "general");
        return algos;
    }
};

TEST(AnnotationDefs, RegistriesHoldEachNameUnderItsBuilders) {
    Registries r;
    using V = std::vector<std::string>;
    // One name can be registered several times in one registry, by the general table and by algo
    // tables alike.
    EXPECT_EQ(Registries::bound(r.info, "DP"), (V{"general", "DAradodevodu2", "Pairlux2"}));
    EXPECT_EQ(Registries::bound(r.format, "DP"), (V{"DAradodevodu2", "Pairlux2", "GeneEditEvaluator"}));
    // MIN_DP is registered only as a FORMAT field, so the INFO lookup is empty.
    EXPECT_EQ(Registries::bound(r.info, "MIN_DP"), V{});
    EXPECT_EQ(Registries::bound(r.format, "MIN_DP"), V{"general"});
    EXPECT_EQ(Registries::bound(r.format, "MBQ"), V{"general"});
    EXPECT_EQ(Registries::bound(r.info, "MBQ"), (V{"DAradodevodu2", "Pairlux2"}));
    EXPECT_EQ(Registries::bound(r.format, "ReadHash"), (V{"TNhaplotyperNovoBase", "GeneEditEvaluator"}));
    EXPECT_EQ(Registries::bound(r.format, "AD"),
              (V{"DAradodevodu2", "TNhaplotyperNovoBase", "Pairlux2", "TNhaplotyper", "GeneEditEvaluator"}));
    // An unregistered name gives an empty list rather than an error.
    EXPECT_EQ(Registries::bound(r.info, "NoSuchField"), V{});
}

// Only tables with a null algo are counted. 43 INFO and 9 FORMAT rows make the 52 in the test
// name.
TEST(AnnotationDefs, GeneralBuildersRegister52Names) {
    int info = 0, format = 0;
    std::set<std::string> format_names;
    for (const AnnotationTableInfo* t = annotation_tables; t->defs; ++t) {
        if (t->algo) continue;
        for (const AnnotationDef* d = t->defs; d->name; ++d) {
            if (d->kind == kInfoField) ++info;
            else format_names.insert(d->name), ++format;
        }
    }
    EXPECT_EQ(info, 43);
    EXPECT_EQ(format, 9);
    EXPECT_EQ(format_names, (std::set<std::string>{"MIN_DP", "SB", "SAC", "MBQ", "MPOS", "MFRL", "MMQ", "PGT", "PID"}));
}

TEST(AnnotationDefs, EveryRowIsAValidHeaderDefinition) {
    // These are the only Number values that any row may use.
    const std::set<std::string> numbers = {"1", "3", "4", "A", "R", "0", "."};
    const std::set<std::string> types = {"Integer", "Float", "String", "Flag"};
    for (const AnnotationTableInfo* t = annotation_tables; t->defs; ++t) {
        for (const AnnotationDef* d = t->defs; d->name; ++d) {
            EXPECT_TRUE(d->kind == kInfoField || d->kind == kFormatField) << d->name;
            EXPECT_TRUE(numbers.count(d->Number)) << d->name;
            EXPECT_TRUE(types.count(d->Type)) << d->name;
            const size_t n = strlen(d->Description);
            // The Description must carry its own enclosing double quotes, so the shortest accepted
            // value is two quote characters.
            EXPECT_TRUE(n >= 2 && d->Description[0] == '"' && d->Description[n - 1] == '"') << d->name;
            // The check runs both ways: a Flag must have Number "0", and Number "0" is allowed
            // only for a Flag.
            EXPECT_EQ(std::string(d->Type) == "Flag", std::string(d->Number) == "0") << d->name;
        }
    }
}

}  // namespace
}  // namespace talvoren
