/*
 * Holds the name-to-builder registry and its two users. createAlgo builds the algo of one group
 * from its first argument. printAlgoHelp either lists the names whose builders report listed, or
 * builds each named algo in help mode so that its constructor prints its usage.
 */
#include "algo/algo_registry.h"

#include <cstdio>
#include <memory>

#include "base/plain_message.h"

namespace talvoren {

std::map<std::string, AlgoBuilder*>& algo_registry() {
    static std::map<std::string, AlgoBuilder*> registry;
    return registry;
}

Algo* createAlgo(const AlgoContext& ctx, int argc, char** argv) {
    auto& registry = algo_registry();
    auto it = registry.find(argv[0]);
    // A name registered with a null builder counts as unknown.
    if (it == registry.end() || !it->second) {
        TV_PRINT_AS_IS(stderr, "Unknown algo %s\n", argv[0]);
        return nullptr;
    }
    return it->second->create(ctx, argc, argv);
}

void printAlgoHelp(int argc, char** argv) {
    if (argc < 1) return;
    const auto& registry = algo_registry();
    // With only the topic word, the names are printed in the map's byte-wise order.
    if (argc == 1) {
        fputs("\nAvailable algos:\n", stderr);
        for (const auto& [name, builder] : registry)
            if (builder && builder->listed()) fprintf(stderr, "  %s\n", name.c_str());
        fputs("\nFor specific algo help information, type\n", stderr);
        fputs("  driver --help algo algo_name\n", stderr);
        return;
    }
    // In help mode an algo's constructor prints its usage instead of parsing.
    AlgoContext help;
    help.mode = kModeHelp;
    for (int i = 1; i < argc; ++i) {
        auto it = registry.find(argv[i]);
        if (it == registry.end() || !it->second) {
            TV_PRINT_AS_IS(stderr, "Unknown algo %s\n", argv[i]);
            continue;
        }
        // Gives the constructor a null-terminated group holding only the name, so it has no
        // options to parse.
        char* group[] = {argv[i], nullptr};
        // The algo is built only for what its constructor prints, and is deleted when the loop
        // iteration ends.
        std::unique_ptr<Algo> algo(it->second->create(help, 1, group));
    }
}

}  // namespace talvoren
