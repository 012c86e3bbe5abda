#pragma once
// Helpers shared by the tests: running the driver, temporary directories, files.

#include <functional>
#include <string>
#include <vector>

namespace talvoren::test {

struct CommandResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `argv` (argv[0] is the program path) with `env` added to the environment.
CommandResult run_command(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env = {});

// Runs the driver binary built beside the tests.
CommandResult run_driver(const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

// Runs `body` in a forked child whose standard output and error are captured;
// the child ends with exit(body()) unless the body ends the process itself.
CommandResult run_in_child(const std::function<int()>& body);

// A fresh directory removed with its contents when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// Captures what the calling process writes to a file descriptor (1 or 2) in between.
class CaptureFd {
public:
    explicit CaptureFd(int fd);
    ~CaptureFd();
    std::string finish();

private:
    int fd_, saved_ = -1;
    std::string path_;
    bool done_ = false;
};

}  // namespace talvoren::test
