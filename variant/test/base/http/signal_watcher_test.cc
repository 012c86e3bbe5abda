// The signal watcher runs in a child process of its own: it changes the
// process's signal mask and dispositions.

#include "base/http/signal_watcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace talvoren {
namespace {

// Exit status 0 when every expectation held, else the number of the first that failed.
int watch_usr1_three_times() {
    SignalWatcher w;
    std::atomic<int> calls{0}, first{0};
    std::atomic<bool> other_thread{true};
    const std::thread::id main_id = std::this_thread::get_id();
    w.add(SIGUSR1, [&] { first++; });
    w.add(SIGUSR1, [&] {  // replaces the first callable
        calls++;
        if (std::this_thread::get_id() == main_id) other_thread = false;
    });
    w.add(SIGWINCH, [&] { first++; });  // reserved: ignored
    w.add(SIGUSR2, [&] { first++; });
    w.remove(SIGUSR2);
    w.start();
    w.add(SIGUSR2, [&] { first++; });  // too late: ignored
    for (int i = 0; i < 3; ++i) kill(getpid(), SIGUSR1);
    for (int t = 0; t < 5000 && calls == 0; ++t) usleep(1000);
    w.stop();
    if (calls < 1 || calls > 3) return 1;
    if (first != 0) return 2;
    if (!other_thread) return 3;
    return 0;
}

TEST(SignalWatcherDeathTest, RunsCallbacksOnItsOwnThread) {
    EXPECT_EXIT(std::exit(watch_usr1_three_times()), testing::ExitedWithCode(0), "");
}

TEST(SignalWatcherDeathTest, StopWithoutStartAndRestart) {
    SignalWatcher idle;
    idle.stop();  // never started: returns at once
    EXPECT_DEATH(
        {
            SignalWatcher w;
            w.start();
            w.stop();
            w.start();
        },
        "!running");
}

}  // namespace
}  // namespace talvoren
