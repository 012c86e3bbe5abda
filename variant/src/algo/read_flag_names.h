#pragma once
// The SAM flag names users may type in flag expressions (matched without regard
// to case), and the table of them printed in help texts.

#include <cstdint>
#include <cstdio>

namespace talvoren {

struct BamFlagName {
    const char* name;
    uint32_t value;
    const char* description;
};

// Twelve rows in bit order, ended by a row whose name is null.
extern const BamFlagName bam_flag_names[];

// "abbr/flag/descr" heading, a rule, one row per name, then a blank line; the
// whole text of help topic read_flag_bits and the end of the flag filters' usage.
void printFlagTableBlock(FILE* out);

}  // namespace talvoren
