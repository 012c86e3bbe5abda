#pragma once
// The run's one task pool: cooperative and prioritised by nesting.
//
// Every thread has a nesting level. Threads the pool did not start are at -1
// (lowered further by prioritize()); a worker starts at 0 and is one level
// deeper for the duration of each task it runs. A thread's level selects the
// queue its tasks go to (level L >= 0: queue L; L < 0: queue -L-1), and a pool
// thread only takes tasks from its own queue or higher ones, highest first and
// first-in first-out within a queue. Work split off inside a task is therefore
// finished before new top-level work starts, and a thread waiting at some depth
// never picks up unrelated shallower work.
//
// Waiting pattern of submitters: submit a batch, keep the futures in order, and
// for each one call run(0), then wait() and get() the future. A pool thread thus
// serves ready tasks while it waits; on other threads run(0) only yields.
//
// A future carries a value only: an exception thrown by a task leaves run() in
// the thread that ran it (the task's future becomes ready all the same). A task
// destroyed without having run (pool destroyed with tasks queued) breaks its
// promise, so get() throws std::future_error (broken_promise).
//
// Fields are public so that the driver and tests can inspect them; read or
// write any of them only under `mutex`.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace talvoren {

struct PhaseTimer;

class thread_coop {
public:
    // A function paired with the promise whose future its submitter keeps.
    // Moved into a queue and out again, never copied.
    struct task_type {
        std::function<void()> func;
        std::promise<void> promise;

        task_type() = default;
        explicit task_type(std::function<void()> f) : func(std::move(f)) {}
        task_type(task_type&&) = default;
        task_type& operator=(task_type&&) = default;
        // While an exception propagates, fulfils the promise with a value so the
        // submitter's wait ends; otherwise an unfulfilled promise is broken.
        ~task_type();
    };

    struct queue_type {
        std::deque<task_type> tasks;  // first in, first out
        std::condition_variable cond;  // threads of this queue's level wait here
        int32_t waiters = 0;           // threads waiting on `cond`
    };

    // `levels` queues (the driver uses 8); waits for tasks are timed on
    // `idle_timer` when it is not null. The creating thread is the one participant.
    explicit thread_coop(int levels = 8, PhaseTimer* idle_timer = nullptr);
    // join() must have collected every worker before the pool is destroyed.
    ~thread_coop() = default;
    thread_coop(const thread_coop&) = delete;
    thread_coop& operator=(const thread_coop&) = delete;

    // The calling thread's worker index: 0 to N-1 in workers, -1 elsewhere.
    static int thread_index();
    // Moves a thread the pool did not start one queue up (level -1 -> -2, ...).
    // At most levels-1 times per thread.
    static void prioritize();

    // Queues `task` at the caller's level and wakes one thread that may take it.
    void enqueue(task_type&& task);
    // Takes into `task` the next task the calling pool thread may run, waiting up
    // to `timeout` ms (negative: no limit); false when it gives up, or at once
    // when nothing is left and no participant remains.
    bool dequeue(task_type& task, int timeout);
    // Runs tasks on the calling thread until dequeue(timeout) fails. run(0) runs
    // what is ready and returns. On a thread with a negative level it yields once.
    void run(int timeout);
    // Body of a worker thread: calls `start` at level 0 with the given index,
    // leaves the participants, then serves until the pool drains.
    void thread_main(std::function<void()> start, int index);
    // Joins the pool as a participant and starts a worker that runs
    // thread_main(start, i), i being the number of workers started before it.
    void start_worker(std::function<void()> start);
    // Ends the workers (after their start functions return) and waits for them;
    // afterwards new workers can be started.
    void join();
    // Queues `func` with a fresh promise and returns the promise's future.
    std::future<void> submit(std::function<void()> func);

    std::mutex mutex;
    std::vector<queue_type> taskq;     // index = queue number; higher runs first
    std::vector<std::thread> workers;  // in start order
    int32_t participants = 1;          // threads that may still produce work
    PhaseTimer* idle_timer = nullptr;  // not owned

private:
    void wake_all_locked();
};

}  // namespace talvoren
