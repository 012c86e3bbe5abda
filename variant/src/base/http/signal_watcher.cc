#include "base/http/signal_watcher.h"

#include <signal.h>

#include "base/check.h"

namespace talvoren {

namespace {

void wake_handler(int) {}

sigset_t watched_set(const std::map<int, std::function<void()>>& callbacks) {
    sigset_t set;
    sigemptyset(&set);
    for (const auto& entry : callbacks) sigaddset(&set, entry.first);
    sigaddset(&set, SIGWINCH);
    return set;
}

}  // namespace

SignalWatcher::~SignalWatcher() { stop(); }

void SignalWatcher::add(int signo, std::function<void()> callback) {
    if (running_ || signo == SIGWINCH) return;
    callbacks_[signo] = std::move(callback);
}

void SignalWatcher::remove(int signo) {
    if (running_ || signo == SIGWINCH) return;
    callbacks_.erase(signo);
}

void SignalWatcher::start() {
    TV_ASSERT(!running_);
    running_ = true;
    sigset_t set = watched_set(callbacks_);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread(&SignalWatcher::run, this);
}

void SignalWatcher::stop() {
    if (!thread_.joinable()) return;
    stop_.store(true, std::memory_order_release);
    // The wake-up goes to the watching thread itself: sent to the process it
    // could land on a thread that does not block SIGWINCH, and the watcher
    // would wait for ever.
    pthread_kill(thread_.native_handle(), SIGWINCH);
    thread_.join();
}

void SignalWatcher::run() {
    sigset_t set = watched_set(callbacks_);
    // A signal that is ignored is discarded before sigwait could take it.
    struct sigaction sa;
    sa.sa_handler = wake_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGWINCH, &sa, nullptr);
    while (!stop_.load(std::memory_order_acquire)) {
        int signo = 0;
        if (sigwait(&set, &signo) != 0) continue;
        auto it = callbacks_.find(signo);
        if (it != callbacks_.end()) it->second();
    }
}

}  // namespace talvoren
