#pragma once
// The algo registry: every algo registers one static builder under its name
// before main runs (see the registration of each algo beside its class), and
// the driver creates the algo of each `--algo` group by looking the name up.
//
//   static TemplateAlgoBuilder<Haplotyper> haplotyper_builder("Haplotyper", "Haplotyper");
//
// A group that begins with "_" keeps the algo out of `--help algo` without
// making it unavailable. The registry is only read once main runs.

#include <map>
#include <string>

#include "algo/algo.h"

namespace talvoren {

class AlgoBuilder {
public:
    virtual ~AlgoBuilder() = default;
    // The algo's constructor parses its own group (argv[0] is the algo name).
    virtual Algo* create(const AlgoContext& ctx, int argc, char** argv) = 0;
    // True when the group is empty or does not begin with "_".
    virtual bool listed() const { return group.empty() || group[0] != '_'; }

    std::string group;
};

// Name -> builder, in byte-wise name order. Built on first use, so registrations
// from any translation unit find it; holds plain pointers to static builders.
std::map<std::string, AlgoBuilder*>& algo_registry();

template <class T>
class TemplateAlgoBuilder : public AlgoBuilder {
public:
    // Sets the registry entry of `name` to this builder (a later registration
    // under the same name replaces an earlier one). A null group stays empty.
    TemplateAlgoBuilder(const char* name, const char* group) {
        if (group) this->group = group;
        algo_registry()[name] = this;
    }
    Algo* create(const AlgoContext& ctx, int argc, char** argv) override {
        Algo* algo = new T(ctx, argc, argv);
        algo->group = group;
        return algo;
    }
};

// Creates the algo of one `--algo` group (argv[0] is its name); prints
// "Unknown algo %s\n" and returns null for a name that is not registered.
Algo* createAlgo(const AlgoContext& ctx, int argc, char** argv);

// The printer of help topic "algo": with argv[0] = "algo" alone, the listed
// algos; with names after it, each named algo's usage.
void printAlgoHelp(int argc, char** argv);

}  // namespace talvoren
