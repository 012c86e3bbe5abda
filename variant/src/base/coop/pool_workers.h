#pragma once
// The worker threads of a run's task pool.

#include <atomic>

namespace talvoren {

class thread_coop;

// Starts `count` workers on `pool` (indexes continue from the workers already
// started). Each serves the pool in slices of `slice_ms` milliseconds for as
// long as `running` is above 0, looking at the flag again after every slice in
// which no task came for `slice_ms`; then it leaves and drains the pool as
// thread_coop::join expects. An Exception escaping a task is printed to
// standard error as its text and a newline and ends the process at once with
// status -1 (quick_exit, no exit handlers). `running` must outlive the workers.
void start_pool_workers(thread_coop& pool, int count, const std::atomic<int>& running,
                        int slice_ms = 1000);

}  // namespace talvoren
