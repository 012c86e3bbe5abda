#include "readdata/run_files.h"

#include <mutex>
#include <set>

namespace talvoren {

namespace {

struct RunFiles {
    std::mutex mutex;
    std::set<std::string> paths;
};

RunFiles& run_files() {
    static RunFiles files;
    return files;
}

}  // namespace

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
