#pragma once
// Building the index of a sorted VCF text, in place or while copying it.

#include <string>

namespace talvoren {

class thread_coop;

struct VcfCopyContext {
    std::string name;            // first word of every message
    thread_coop* pool = nullptr;  // the copy indexes synchronously all the same
};

// Copies `in` ("-": standard input) into `out`, compressed with BGZF when its
// name ends in ".gz", and saves the index beside it; with a null `out`,
// indexes `in` itself (which must then be BGZF when its name ends in ".gz").
// The records must be sorted and have at least four columns. The index kind
// follows the indexed file's name (tabix for ".gz", else linear). Throws
// InvalidArgument for unusable arguments, RuntimeError for everything else;
// no index is saved after a failure.
void copyVcfWithIndex(const VcfCopyContext& ctx, const char* in, const char* out);

}  // namespace talvoren
