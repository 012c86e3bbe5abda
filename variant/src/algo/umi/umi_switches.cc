/*
 * Reads three UMI environment switches into one static struct. A namespace-scope initializer
 * forces this before main, so later calls only return the cached values.
 */
#include "algo/umi/umi_switches.h"

#include "base/env_switch.h"

namespace talvoren {

const UmiSwitches& umi_switches() {
    static const UmiSwitches values{env_string("gs_tag", "XZ"), env_presence("debug_polish_sc"),
                                    env_presence("debug_tag_match")};
    return values;
}

namespace {
[[maybe_unused]] const bool read = (umi_switches(), true);
}  // namespace

}  // namespace talvoren
