/*
 * Tests thread_coop, a pool that keeps one FIFO queue of tasks per level. A pool thread's level is
 * its nesting depth inside run; an outside thread's level is the number of prioritize calls it has
 * made. submit enqueues at the caller's level, and run on a pool thread serves its own level and
 * deeper, highest queue first. The helpers read queue sizes under pool.mutex, run code as worker
 * 0, nest tasks and submit from a fresh thread. Further tests cover exceptions, idle timing, new
 * workers after join, and the assertions that end the process.
 */
#include "base/coop/thread_coop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/coop/pool_workers.h"
#include "base/exception.h"
#include "base/phase_timer.h"

namespace talvoren {
namespace {

using Sizes = std::vector<size_t>;

// The snapshot is taken under pool.mutex, one size per queue in queue order.
Sizes queue_sizes(thread_coop& pool) {
    std::lock_guard<std::mutex> lock(pool.mutex);
    Sizes sizes;
    for (const auto& q : pool.taskq) sizes.push_back(q.tasks.size());
    return sizes;
}

// Runs `fn` as the start function of one worker (level 0, index 0) and joins it.
// The caller waits for `fn` before joining, so the worker counts as a
// participant (2 with the creating thread) for as long as `fn` runs.
void on_worker(thread_coop& pool, std::function<void()> fn) {
    std::promise<void> done;
    pool.start_worker([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
    pool.join();
}

// Calls `fn` on the calling pool thread `depth` levels deeper, through nested
// tasks. The queues must hold nothing else at or above the caller's level.
void deeper(thread_coop& pool, int depth, const std::function<void()>& fn) {
    if (depth == 0) return fn();
    // This thread's own run(0) takes the task one level deeper; with nothing else queued at or
    // above that level, it is the only task run can take.
    auto f = pool.submit([&] { deeper(pool, depth - 1, fn); });
    pool.run(0);
    // get rethrows whatever the nested call threw.
    f.get();
}

// Submits `fn` from a thread the pool did not start, after `raise` prioritize calls.
std::future<void> submit_from_outside(thread_coop& pool, int raise, std::function<void()> fn) {
    std::future<void> f;
    std::thread([&] {
        // A thread the pool did not start has index -1.
        EXPECT_EQ(thread_coop::thread_index(), -1);
        for (int i = 0; i < raise; ++i) thread_coop::prioritize();
        // f is assigned inside the thread, which is joined before f is returned.
        f = pool.submit(std::move(fn));
    }).join();
    return f;
}

// The waiting pattern: serve what is ready, then wait, then collect.
void wait_all(thread_coop& pool, std::vector<std::future<void>>& futures) {
    for (auto& f : futures) {
        // run(0) serves ready work first, so a waiting pool thread keeps working instead of
        // blocking; on other threads it runs nothing.
        pool.run(0);
        f.wait();
        f.get();
    }
}

TEST(ThreadCoop, CallerLevelSelectsQueue) {
    struct Case {
        bool pool_thread;
        int steps;  // pool thread: nesting depth; other thread: prioritize calls
        int queue;
    };
    for (const Case& c : std::vector<Case>{
             {false, 0, 0}, {false, 1, 1}, {false, 2, 2}, {false, 7, 7},
             {true, 0, 0}, {true, 1, 1}, {true, 3, 3}}) {
        SCOPED_TRACE(testing::Message() << (c.pool_thread ? "pool depth " : "prioritized ")
                                        << c.steps);
        thread_coop pool;
        // The default pool has 8 queues, and exactly one task must land in queue `queue`.
        Sizes expected(8, 0);
        expected[c.queue] = 1;
        if (c.pool_thread) {
            Sizes seen;
            on_worker(pool, [&] {
                deeper(pool, c.steps, [&] {
                    pool.submit([] {});
                    // Read at the innermost level, before any run can take the new task.
                    seen = queue_sizes(pool);
                });
            });
            EXPECT_EQ(seen, expected);
        } else {
            bool ran = false;
            submit_from_outside(pool, c.steps, [&] { ran = true; });
            EXPECT_EQ(queue_sizes(pool), expected);
            // The outside thread cannot run tasks, so a worker at level 0 serves every queue and
            // runs the task wherever it landed.
            on_worker(pool, [&] { pool.run(0); });
            EXPECT_TRUE(ran);
        }
    }
}

TEST(ThreadCoop, ServesOwnLevelAndDeeperHighestQueueFirstInOrder) {
    struct Case {
        int level;
        std::string taken;  // by run(0) at that level
        Sizes left;         // in queues 0..3 afterwards
    };
    // At level 2, run(0) takes queue 3 and then queue 2 in order ("3a 2a 2b ") and leaves 2 tasks
    // in queue 0 and 1 in queue 1.
    for (const Case& c : std::vector<Case>{{0, "3a 2a 2b 1a 0a 0b ", {0, 0, 0, 0}},
                                          {1, "3a 2a 2b 1a ", {2, 0, 0, 0}},
                                          {2, "3a 2a 2b ", {2, 1, 0, 0}},
                                          {3, "3a ", {2, 1, 2, 0}}}) {
        SCOPED_TRACE(testing::Message() << "level " << c.level);
        thread_coop pool(4);
        std::string order, taken;
        Sizes left;
        on_worker(pool, [&] {
            deeper(pool, c.level, [&] {
                // Interleaved, so that order within a queue is seen apart from order between.
                for (auto [queue, label] : std::vector<std::pair<int, std::string>>{
                         {0, "0a"}, {2, "2a"}, {1, "1a"}, {3, "3a"}, {0, "0b"}, {2, "2b"}})
                    submit_from_outside(pool, queue, [&order, label = label] {
                        order += label + " ";
                    });
                // Takes only the queues at or above this level; the others wait for the run calls
                // of the shallower levels.
                pool.run(0);
                taken = order;
                left = queue_sizes(pool);
            });
        });
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(left, c.left);
        // Six labels of three characters each make 18 once the outer run calls have drained the
        // shallower queues.
        EXPECT_EQ(order.size(), 18u) << "the shallower tasks still run once the level drops";
    }
}

TEST(ThreadCoop, RunOnThreadPoolDidNotStartRunsNothing) {
    thread_coop pool;
    bool ran = false;
    auto f = pool.submit([&] { ran = true; });
    // Not even a timeout of -1 blocks: a thread outside the pool takes nothing.
    for (int timeout : {0, 1000, -1}) pool.run(timeout);
    EXPECT_FALSE(ran);
    EXPECT_EQ(queue_sizes(pool)[0], 1u);
}

TEST(ThreadCoop, TaskDestroyedWhileQueuedBreaksItsPromise) {
    std::future<void> f;
    {
        thread_coop pool;
        // The pool is destroyed while the task is still queued, which drops its promise.
        f = pool.submit([] {});
    }
    try {
        f.get();
        FAIL() << "no exception";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

TEST(ThreadCoop, ThrowingTaskReleasesItsFutureAndLeavesRun) {
    thread_coop pool;
    on_worker(pool, [&] {
        bool second_ran = false;
        auto failing = pool.submit([] { throw RuntimeError("task failed"); });
        auto second = pool.submit([&] { second_ran = true; });
        try {
            // run rethrows the task's exception to its caller and stops, so `second` stays queued.
            pool.run(0);
            ADD_FAILURE() << "run returned normally";
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "task failed");
        }
        ASSERT_EQ(failing.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        // The future is ready and holds no exception: the error reached only the caller of run.
        EXPECT_NO_THROW(failing.get());
        EXPECT_FALSE(second_ran);
        // The thread is back at level 0: new work goes to queue 0 behind `second`.
        pool.submit([] {});
        // Queue 0 now holds `second` and the new empty task.
        EXPECT_EQ(queue_sizes(pool), Sizes({2, 0, 0, 0, 0, 0, 0, 0}));
        pool.run(0);
        EXPECT_TRUE(second_ran);
    });
}

TEST(ThreadCoop, DequeueWithoutParticipantsGivesUpWithoutWaiting) {
    PhaseTimer idle;
    thread_coop pool(8, &idle);
    on_worker(pool, [&] {
        int32_t saved;
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            saved = pool.participants;
            // With no participants, dequeue gives up at once for every timeout and never starts
            // the idle timer.
            pool.participants = 0;
        }
        thread_coop::task_type task;
        for (int timeout : {-1, 0, 60000}) EXPECT_FALSE(pool.dequeue(task, timeout)) << timeout;
        EXPECT_EQ(idle.calls.load(), 0u);
        std::lock_guard<std::mutex> lock(pool.mutex);
        // The saved count is restored under the lock before the worker returns.
        pool.participants = saved;
    });
}

TEST(ThreadCoop, IdleTimerCountsWaitsOnly) {
    PhaseTimer idle;
    thread_coop pool(8, &idle);
    on_worker(pool, [&] {
        // With empty queues run returns without waiting, so the timer records no call.
        pool.run(0);  // nothing queued: no wait
        EXPECT_EQ(idle.calls.load(), 0u);
        thread_coop::task_type task;
        // A timed dequeue on empty queues waits, fails and records at least one idle call.
        EXPECT_FALSE(pool.dequeue(task, 5));
        EXPECT_GE(idle.calls.load(), 1u);
    });
}

TEST(ThreadCoop, WaitingTaskServesItsOwnBatchOnTheOnlyWorker) {
    thread_coop pool;
    std::atomic<int> running{1};
    // A single worker, so every task here runs on thread index 0.
    start_pool_workers(pool, 1, running, 10);
    std::vector<int> squares(16, -1);
    std::vector<int> runners(16, -2);
    std::vector<std::future<void>> outer;
    outer.push_back(pool.submit([&] {
        // With one worker busy here, only this thread can run the batch.
        std::vector<std::future<void>> batch;
        for (int i = 0; i < 16; ++i)
            batch.push_back(pool.submit([&, i] {
                squares[i] = i * i;
                // Every entry being 0 shows that the waiting task ran its own batch through
                // wait_all on the only worker.
                runners[i] = thread_coop::thread_index();
            }));
        wait_all(pool, batch);
    }));
    wait_all(pool, outer);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(squares[i], i * i);
        EXPECT_EQ(runners[i], 0);
    }
    running = 0;
    pool.join();
}

TEST(ThreadCoop, JoinLetsNewWorkersStart) {
    thread_coop pool;
    std::atomic<int> running{1};
    start_pool_workers(pool, 2, running, 10);
    std::atomic<int> done{0};
    std::vector<std::future<void>> batch;
    for (int i = 0; i < 20; ++i) batch.push_back(pool.submit([&] { ++done; }));
    wait_all(pool, batch);
    running = 0;
    pool.join();
    // After join no worker remains, and only the creating thread counts as a participant.
    EXPECT_TRUE(pool.workers.empty());
    EXPECT_EQ(pool.participants, 1);

    // New workers are numbered from 0 again; these leave their start function at
    // once and serve until joined.
    std::mutex seen_mutex;
    std::set<int> seen;
    for (int i = 0; i < 3; ++i)
        pool.start_worker([&] {
            std::lock_guard<std::mutex> lock(seen_mutex);
            seen.insert(thread_coop::thread_index());
        });
    EXPECT_EQ(pool.workers.size(), 3u);
    batch.clear();
    for (int i = 0; i < 20; ++i) batch.push_back(pool.submit([&] { ++done; }));
    wait_all(pool, batch);
    pool.join();
    EXPECT_EQ(done.load(), 40);
    // Worker indexes start again at 0 after join.
    EXPECT_EQ(seen, std::set<int>({0, 1, 2}));
    EXPECT_EQ(pool.participants, 1);
}

TEST(ThreadCoop, NestedBatchesLoseNoTask) {
    // 6^4 = 1296 leaves.
    constexpr int kFanOut = 6, kDepth = 4, kLeaves = 6 * 6 * 6 * 6;
    thread_coop pool;
    std::atomic<int> running{1};
    start_pool_workers(pool, 8, running, 10);
    std::vector<std::atomic<int>> hits(kLeaves);
    std::function<void(int, int)> split = [&](int depth, int id) {
        if (depth == kDepth) {
            ++hits[id];
            return;
        }
        std::vector<std::future<void>> batch;
        for (int i = 0; i < kFanOut; ++i)
            batch.push_back(pool.submit([&, depth, id, i] { split(depth + 1, id * kFanOut + i); }));
        wait_all(pool, batch);
    };
    split(0, 0);  // from this thread, which only yields while it waits
    running = 0;
    pool.join();
    // Every leaf must be hit exactly once, and all 8 queues must be empty afterwards.
    for (int id = 0; id < kLeaves; ++id) EXPECT_EQ(hits[id].load(), 1) << id;
    EXPECT_EQ(queue_sizes(pool), Sizes(8, 0));
}

TEST(ThreadCoopDeathTest, PreconditionsStopTheProcess) {
    // The threadsafe style runs each death case in a freshly started process instead of forking a
    // process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* message;
    };
    const std::vector<Case> cases{
        {"enqueue deeper than the last queue",
         [] {
             thread_coop pool(2);
             // pool(2) has only queues 0 and 1, so a submit at depth 2 fails the assertion in
             // enqueue.
             on_worker(pool, [&] { deeper(pool, 2, [&] { pool.submit([] {}); }); });
         },
         "thread_coop::enqueue.*Assertion `nested < \\(int\\)taskq\\.size\\(\\)' failed"},
        {"prioritized past the last queue",
         [] {
             thread_coop pool(2);
             // Two prioritize calls aim the submit at queue 2 of a pool with 2 queues.
             submit_from_outside(pool, 2, [] {});
         },
         "thread_coop::enqueue.*Assertion `q < \\(int\\)taskq\\.size\\(\\)' failed"},
        {"dequeue outside the pool",
         [] {
             thread_coop pool;
             thread_coop::task_type task;
             // The main thread is not part of the pool and may not dequeue.
             pool.dequeue(task, 0);
         },
         "thread_coop::dequeue.*Assertion `nested >= 0' failed"},
        {"prioritize on a worker",
         [] {
             thread_coop pool;
             // prioritize is only for threads outside the pool.
             on_worker(pool, [] { thread_coop::prioritize(); });
         },
         "thread_coop::prioritize.*Assertion `nested < 0' failed"},
    };
    for (const Case& c : cases) EXPECT_DEATH(c.act(), c.message) << c.what;
}

TEST(ThreadCoopDeathTest, WorkerEndsProcessOnEscapedException) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exception that escapes a worker's task prints only its message and ends the process with
    // exit code 255.
    EXPECT_EXIT(
        {
            thread_coop pool;
            std::atomic<int> running{1};
            start_pool_workers(pool, 1, running, 10);
            pool.submit([] { throw InvalidArgument("shard 3: bad read"); });
            pool.join();  // never returns: the worker keeps serving until the exit
        },
        testing::ExitedWithCode(255), "^shard 3: bad read\n$");
}

}  // namespace
}  // namespace talvoren
