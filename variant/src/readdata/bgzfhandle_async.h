#pragma once
// Internal to BGZFHandle: the state of asynchronous block compression.

#include "readdata/bgzfhandle.h"

namespace talvoren {

struct BGZFHandle::AsyncState {
    // Raw blocks written by copy() advance the next block number to write.
    void set_output_index(long) {}
};

}  // namespace talvoren
