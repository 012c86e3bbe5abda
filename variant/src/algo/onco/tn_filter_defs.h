#pragma once
// The filters of the somatic filtering algo: each filter's builder registers
// under its key with a display name (printed after the key in the algo's list
// of filters) and its own option rows, which the algo adds to its option table.

#include "algo/option_table.h"

namespace talvoren {

struct TNFilterDef {
    const char* key;                     // registry key, matched exactly
    const char* filterClass;             // the filter class its builder creates
    const char* description;             // display name
    const OptionTable::Entry* options;   // every row takes an argument; ends with a null name
};

// The nineteen filters in registration order, ended by a row whose key is null.
extern const TNFilterDef tn_filter_defs[];

}  // namespace talvoren
