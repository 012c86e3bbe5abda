#pragma once
// Environment switches of the UMI modules, read once at start-up.

#include <string>

namespace talvoren {

struct UmiSwitches {
    // gs_tag (default "XZ"): the auxiliary tag whose decimal value is a read's
    // group size when the reads of a UMI group are weighted.
    std::string group_size_tag;
    // debug_polish_sc set: every read whose soft clips are polished is printed.
    bool debug_polish_soft_clips;
    // debug_tag_match set: the grouping's tag comparisons are printed.
    bool debug_tag_match;
};
const UmiSwitches& umi_switches();

}  // namespace talvoren
