/*
 * Reads the UMI context's environment switches and the model step's minimum-depth text, each
 * captured in a function-local static. A namespace-scope flag reads both during static
 * initialization, and the depth is converted on the first call.
 */
#include "algo/dedup/umi_context_switches.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "base/env_switch.h"

namespace talvoren {
namespace {

constexpr long kDeepMinDepth = 1000;
constexpr long kMinDepth = 600;

// Keeps an unset variable (nullopt) apart from one that is set but empty; a set one is always
// converted and never replaced by a default.
const std::optional<std::string>& min_depth_text() {
    static const std::optional<std::string> text =
        env_presence("model_locus_min_depth") ? std::optional<std::string>(env_string("model_locus_min_depth", ""))
                                              : std::nullopt;
    return text;
}

}  // namespace

const UmiContextSwitches& umi_context_switches() {
    static const UmiContextSwitches values{env_presence("debug_local_realign"), env_int("skip_group_index", 0),
                                           env_presence("debug_tag_match")};
    return values;
}

long model_locus_min_depth(bool deep_default) {
    static std::once_flag once;
    static long depth = 0;
    // Later calls with a different deep_default still get the value fixed by the first call.
    std::call_once(once, [deep_default] {
        const auto& text = min_depth_text();
        depth = text ? std::strtol(text->c_str(), nullptr, 10) : (deep_default ? kDeepMinDepth : kMinDepth);
    });
    return depth;
}

namespace {
[[maybe_unused]] const bool read = (umi_context_switches(), min_depth_text(), true);
}  // namespace

}  // namespace talvoren
