#include "base/coop/thread_coop.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/check.h"
#include "base/phase_timer.h"

namespace talvoren {

namespace {

// Per-thread state of the pool; -1 in every thread the pool did not start.
thread_local int thread_idx = -1;
thread_local int nested = -1;  // nesting level

int queue_of(int level) { return level >= 0 ? level : -level - 1; }

// Lowers the nesting level again when a task returns or throws.
struct NestingScope {
    NestingScope() { ++nested; }
    ~NestingScope() { --nested; }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;
};

}  // namespace

thread_coop::task_type::~task_type() {
    if (std::uncaught_exceptions() > 0) {
        try {
            promise.set_value();
        } catch (const std::future_error&) {
            // Moved-from or already fulfilled: nobody waits on this promise.
        }
    }
}

thread_coop::thread_coop(int levels, PhaseTimer* timer) : taskq(levels), idle_timer(timer) {}

int thread_coop::thread_index() { return thread_idx; }

void thread_coop::prioritize() {
    TV_ASSERT(nested < 0);
    --nested;
}

void thread_coop::enqueue(task_type&& task) {
    TV_ASSERT(nested < (int)taskq.size());
    const int q = queue_of(nested);
    // A thread prioritised too often has no queue; without this it would index past the end.
    TV_ASSERT(q < (int)taskq.size());
    std::lock_guard<std::mutex> lock(mutex);
    // Wake one thread that may take the task: the nearest waiting level at or
    // below q. Threads of deeper levels may not take it and stay asleep.
    for (int i = q; i >= 0; --i) {
        if (taskq[i].waiters != 0) {
            taskq[i].cond.notify_one();
            break;
        }
    }
    taskq[q].tasks.push_back(std::move(task));
}

bool thread_coop::dequeue(task_type& task, int timeout) {
    TV_ASSERT(nested >= 0);
    const int level = nested;
    std::unique_lock<std::mutex> lock(mutex);
    const bool has_deadline = timeout >= 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(has_deadline ? timeout : 0);
    queue_type& own = taskq[level];
    for (;;) {
        for (int q = (int)taskq.size() - 1; q >= level; --q) {
            auto& tasks = taskq[q].tasks;
            if (tasks.empty()) continue;
            task_type next(std::move(tasks.front()));
            tasks.pop_front();
            lock.unlock();
            // The task `task` held is released outside the lock: its function's
            // captures may do anything in their destructors, submit included.
            task = std::move(next);
            return true;
        }
        if ((has_deadline && std::chrono::steady_clock::now() >= deadline) || participants < 1)
            return false;
        PhaseTimer::Scope idle(idle_timer);
        ++own.waiters;
        if (has_deadline)
            own.cond.wait_until(lock, deadline);
        else
            own.cond.wait_for(lock, std::chrono::hours(1));
        --own.waiters;
    }
}

void thread_coop::run(int timeout) {
    if (nested < 0) {
        std::this_thread::yield();
        return;
    }
    task_type local;
    while (dequeue(local, timeout)) {
        NestingScope deeper;
        local.func();
        // Release the captures now rather than when the next task arrives, so a
        // submitter sees them gone once the future is ready.
        local.func = nullptr;
        local.promise.set_value();
    }
}

void thread_coop::thread_main(std::function<void()> start, int index) {
    thread_idx = index;
    nested = 0;
    start();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--participants <= 0) wake_all_locked();
    }
    run(-1);
}

void thread_coop::start_worker(std::function<void()> start) {
    std::lock_guard<std::mutex> lock(mutex);
    ++participants;
    const int index = (int)workers.size();
    try {
        workers.emplace_back(
            [this, start = std::move(start), index] { thread_main(start, index); });
    } catch (...) {
        --participants;  // no thread: a participant that never leaves would hang join()
        throw;
    }
}

void thread_coop::join() {
    std::this_thread::yield();
    std::vector<std::thread> leaving;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--participants <= 0) wake_all_locked();
        leaving.swap(workers);
    }
    for (std::thread& t : leaving) t.join();
    std::lock_guard<std::mutex> lock(mutex);
    ++participants;
}

std::future<void> thread_coop::submit(std::function<void()> func) {
    task_type task(std::move(func));
    std::future<void> future = task.promise.get_future();
    enqueue(std::move(task));
    return future;
}

void thread_coop::wake_all_locked() {
    for (queue_type& q : taskq) q.cond.notify_all();
}

}  // namespace talvoren
