/*
 * Keeps two process-wide path sets, each behind its own mutex: files the run created, which
 * cleanup steps check before deleting anything, and outputs still under a temporary name. The
 * first noteUnfinishedOutput registers a quick_exit handler that unlinks whatever the second set
 * still holds when it runs.
 */
#include "readdata/run_files.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

namespace talvoren {

namespace {

struct RunFiles {
    std::mutex mutex;
    std::set<std::string> paths;
};

// A function-local static, so the set is built on first use by whichever thread calls first.
RunFiles& run_files() {
    static RunFiles files;
    return files;
}

struct UnfinishedOutputs {
    std::mutex mutex;
    std::set<std::string> paths;
};

UnfinishedOutputs& unfinished_outputs() {
    static UnfinishedOutputs outputs;
    return outputs;
}

void remove_unfinished_outputs() {
    UnfinishedOutputs& u = unfinished_outputs();
    // Another thread may hold the lock while the process ends; then nothing
    // is removed rather than waiting forever.
    if (!u.mutex.try_lock()) return;
    // Unlink failures are ignored; clearing the set afterwards keeps a repeated call from
    // unlinking the same paths again.
    for (const std::string& path : u.paths) ::unlink(path.c_str());
    u.paths.clear();
    u.mutex.unlock();
}

}  // namespace

void noteUnfinishedOutput(const std::string& path) {
    static std::once_flag registered;
    // call_once registers the handler a single time, however many outputs or threads note paths.
    std::call_once(registered, [] { at_quick_exit(remove_unfinished_outputs); });
    UnfinishedOutputs& u = unfinished_outputs();
    std::lock_guard<std::mutex> lock(u.mutex);
    u.paths.insert(path);
}

void forgetUnfinishedOutput(const std::string& path) {
    UnfinishedOutputs& u = unfinished_outputs();
    std::lock_guard<std::mutex> lock(u.mutex);
    u.paths.erase(path);
}

void noteRunFile(const std::string& path) {
    RunFiles& f = run_files();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.paths.insert(path);
}

bool isRunFile(const std::string& path) {
    RunFiles& f = run_files();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.paths.count(path) != 0;
}

void forgetRunFile(const std::string& path) {
    RunFiles& f = run_files();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.paths.erase(path);
}

}  // namespace talvoren
