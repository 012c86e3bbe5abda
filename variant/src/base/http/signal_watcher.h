#pragma once
// Turns asynchronous signals into ordinary calls on a thread of its own, where
// callbacks may lock and allocate freely. SIGWINCH is the watcher's own wake-up
// signal and cannot be registered. Signals must be registered before start(),
// and start() must run before the process creates its other threads, which
// then inherit the block of the watched signals.

#include <pthread.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

namespace talvoren {

class SignalWatcher {
public:
    SignalWatcher() = default;
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // Sets (replaces) or removes the callback of `signo`; ignored for SIGWINCH
    // and once the watcher has started.
    void add(int signo, std::function<void()> callback);
    void remove(int signo);

    // Blocks the watched signals in the calling thread and starts watching. A
    // second start is an internal error.
    void start();
    // Wakes the watching thread and joins it; nothing when it never started.
    void stop();

private:
    void run();

    std::thread thread_;
    std::map<int, std::function<void()>> callbacks_;
    bool running_ = false;
    std::atomic<bool> stop_{false};
};

}  // namespace talvoren
