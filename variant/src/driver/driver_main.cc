#include "driver/driver_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo_registry.h"
#include "base/crash_handler.h"
#include "base/exception.h"
#include "base/plain_message.h"
#include "base/process_probe.h"
#include "driver/driver_options.h"
#include "driver/temp_dir.h"

namespace talvoren {

namespace {

// Ends the process at once: no exit handlers, no destructors.
[[noreturn]] void end_now(const Exception& e) {
    fprintf(stderr, "%s\n", e.what());
    fflush(stderr);
    quick_exit(-1);
}

int print_and_fail(const Exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
}

// One algo group's words after "--algo" (the algo name first).
struct GroupWords {
    int argc;
    char** argv;
};
GroupWords words_of(const std::pair<int, int>& group, char** argv) {
    return {group.second - group.first - 1, argv + group.first + 1};
}

}  // namespace

int driver_main(int argc, char** argv) {
    install_crash_handlers();
    zlib_probe();

    OptionTable table;
    table.add(driver_option_entries);
    if (argc < 2) {
        printDriverUsage(argv[0], table);
        return 0;
    }

    std::string cmdline = argv[0];
    for (int i = 1; i < argc; ++i) cmdline.append(" ").append(argv[i]);

    const std::vector<std::pair<int, int>> groups = splitAlgoGroups(argc, argv);
    DriverOptions opts;
    try {
        parseDriverOptions(opts, table, groups.empty() ? argc : groups.front().first, argv);
    } catch (const Exception& e) {
        end_now(e);
    }

    if (opts.mode == kModeHelp) {
        if (groups.empty()) {
            printDriverUsage(argv[0], table);
            return 0;
        }
        // In help mode an algo's constructor prints its usage instead of parsing.
        AlgoContext help;
        help.mode = kModeHelp;
        try {
            for (std::size_t g = 0; g < groups.size(); ++g) {
                if (g) fputs("\n", stderr);
                GroupWords w = words_of(groups[g], argv);
                if (w.argc < 1) {
                    TV_PRINT_AS_IS(stderr, "Missing algo name\n");
                    continue;
                }
                optind = 0;
                std::unique_ptr<Algo> algo(createAlgo(help, w.argc, w.argv));
            }
        } catch (const Exception& e) {
            return print_and_fail(e);
        }
        return 0;
    }

    if (groups.empty()) {
        TV_PRINT_AS_IS(stderr, "Please specify at least one algo.\n");
        printDriverUsage(argv[0], table);
        return 1;
    }
    fprintf(stderr, "cmdline: %s\n", cmdline.c_str());

    AlgoContext ctx;
    ctx.mode = opts.mode;
    ctx.programPath = opts.programPath;
    ctx.tempDir = opts.tempDir;

    std::vector<std::unique_ptr<Algo>> algos;
    try {
        for (const auto& group : groups) {
            GroupWords w = words_of(group, argv);
            if (w.argc < 1) {
                TV_PRINT_AS_IS(stderr, "Missing algo name\n");
                return 1;
            }
            optind = 0;
            auto it = algo_registry().find(w.argv[0]);
            if (it == algo_registry().end() || !it->second) {
                TV_PRINT_AS_IS(stderr, "Unknown algo %s\n", w.argv[0]);
                return 1;
            }
            Algo* algo = it->second->create(ctx, w.argc, w.argv);
            if (!algo) return 1;
            algos.emplace_back(algo);
        }
    } catch (const Exception& e) {
        return print_and_fail(e);
    }

    if (!opts.tempDir.empty()) {
        std::string why;
        if (!make_private_dir(opts.tempDir, why)) {
            TV_PRINT_AS_IS(stderr, "Failed to create temporary directory %s: %s\n", opts.tempDir.c_str(),
                           why.c_str());
            return 1;
        }
    }

    // Opening the inputs and running the algos over the genome are not built
    // yet: stop before any output is written.
    TV_PRINT_AS_IS(stderr, "driver: running algos is not supported yet\n");
    algos.clear();
    if (!opts.tempDir.empty()) rmdir(opts.tempDir.c_str());
    return 1;
}

}  // namespace talvoren
