/*
 * Starts worker threads on a thread_coop. Each worker keeps serving the pool in timed slices while
 * a shared counter stays positive. An Exception that escapes a task prints its message and ends
 * the whole process at once.
 */
#include "base/coop/pool_workers.h"

#include <cstdio>
#include <cstdlib>

#include "base/coop/thread_coop.h"
#include "base/exception.h"

namespace talvoren {

void start_pool_workers(thread_coop& pool, int count, const std::atomic<int>& running,
                        int slice_ms) {
    for (int i = 0; i < count; ++i) {
        // pool and running are captured by reference and must outlive the worker. slice_ms is
        // copied.
        pool.start_worker([&pool, &running, slice_ms] {
            try {
                while (running.load() > 0) pool.run(slice_ms);
            } catch (const Exception& e) {
                // The text went through the message catalog when it was raised.
                fprintf(stderr, "%s\n", e.what());
                fflush(stderr);
                // quick_exit runs no static destructors or atexit handlers, so other threads are
                // not unwound before the process ends.
                std::quick_exit(-1);
            }
        });
    }
}

}  // namespace talvoren
