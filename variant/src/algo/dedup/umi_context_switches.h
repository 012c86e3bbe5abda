#pragma once
// Environment switches of the UMI context's consensus, read once at start-up.

namespace talvoren {

struct UmiContextSwitches {
    // debug_local_realign set: the pair consensus realigns locally also where the
    // context's setting would skip it, and prints every read it updates.
    bool debug_local_realign;
    // skip_group_index non-zero: consensus read names carry no "-" group-index suffix.
    long skip_group_index;
    // debug_tag_match set: the tag strings compared while grouping are printed.
    bool debug_tag_match;
};
const UmiContextSwitches& umi_context_switches();

// The minimum locus depth of the UMI model step: model_locus_min_depth (its text
// taken at start-up) converted at the first call, else 1000 when `deep_default`
// is set and 600 otherwise; fixed for the whole run by the first call.
long model_locus_min_depth(bool deep_default);

}  // namespace talvoren
