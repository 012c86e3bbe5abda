/*
 * Defines the table of SAM flag names with their bit values and descriptions, and prints it as a
 * help block. Both the table and the printer end at the row whose name is null.
 */
#include "algo/read_flag_names.h"

namespace talvoren {

// Each row's value is a single bit, so any of these names can be used as a mask for its flag.
const BamFlagName bam_flag_names[] = {
    {"PAIRED", 0x1, "paired-end (or multiple-segment) sequencing technology"},
    {"PROPER_PAIR", 0x2, "each segment properly aligned according to the aligner"},
    {"UNMAP", 0x4, "segment unmapped"},
    {"MUNMAP", 0x8, "next segment in the template unmapped"},
    {"REVERSE", 0x10, "SEQ is reverse complemented"},
    {"MREVERSE", 0x20, "SEQ of the next segment in the template is reversed"},
    {"READ1", 0x40, "the first segment in the template"},
    {"READ2", 0x80, "the last segment in the template"},
    {"SECONDARY", 0x100, "secondary alignment"},
    {"QCFAIL", 0x200, "not passing quality controls"},
    {"DUP", 0x400, "PCR or optical duplicate"},
    {"SUPPLEMENTARY", 0x800, "supplementary alignment"},
    {nullptr, 0, nullptr},
};

void printFlagTableBlock(FILE* out) {
    // The abbreviation is right-aligned to a width of at least 12, and the flag value prints in
    // unpadded hex, e.g. 0x400 for DUP.
    fprintf(out, "  %*s\tflag\tdescr\n", 12, "abbr");
    fputs("  --------------------------------------------------------------------\n", out);
    // The loop stops on the null-name terminator, so the sentinel row is never printed.
    for (const BamFlagName* f = bam_flag_names; f->name; ++f)
        fprintf(out, "  %*s\t0x%x\t%s\n", 12, f->name, f->value, f->description);
    fputs("\n", out);
}

}  // namespace talvoren
