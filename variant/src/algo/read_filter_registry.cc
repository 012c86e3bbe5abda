/*
 * Looks up read filter builders by name in one registry map. createReadFilter splits a spec at its
 * first comma and hands the parameters to the builder. printReadFilterHelp either lists the public
 * builders or prints the usage of the named ones.
 */
#include "algo/read_filter_registry.h"

#include <cstdio>
#include <cstring>

#include "base/plain_message.h"

namespace talvoren {

std::map<std::string, ReadFilterBuilder*>& read_filter_registry() {
    static std::map<std::string, ReadFilterBuilder*> registry;
    return registry;
}

ReadFilter* createReadFilter(const char* spec) {
    // Example: "MapQualFilter,20" gives the name "MapQualFilter" and the params "20"; any later
    // comma stays in params.
    const char* comma = strchr(spec, ',');
    const std::string name = comma ? std::string(spec, comma - spec) : std::string(spec);
    const char* params = comma ? comma + 1 : nullptr;
    auto& registry = read_filter_registry();
    auto it = registry.find(name);
    // A null builder counts the same as an unknown name.
    if (it == registry.end() || !it->second) {
        TV_PRINT_AS_IS(stderr, "Unknown ReadFilter %s\n", name.c_str());
        return nullptr;
    }
    return it->second->create(name.c_str(), params);
}

void printReadFilterHelp(int argc, char** argv) {
    const auto& registry = read_filter_registry();
    if (argc <= 1) {
        fputs("\nAvailable read filters:\n", stderr);
        for (const auto& [name, builder] : registry)
            if (builder && builder->isPublic()) fprintf(stderr, "  %s\n", name.c_str());
        fputs("\nFor specific read filter help information, type\n", stderr);
        fputs("  driver --help read_filter read_filter_name\n", stderr);
        return;
    }
    for (int i = 1; i < argc; ++i) {
        auto it = registry.find(argv[i]);
        if (it != registry.end() && it->second) it->second->usage(argv[i]);
    }
}

}  // namespace talvoren
