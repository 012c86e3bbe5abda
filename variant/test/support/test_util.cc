/*
 * Runs commands, driver invocations and test bodies in forked children whose standard output and
 * error go to temporary files that are read back once the child has ended. run_command, run_driver
 * and run_in_child all go through run_forked, differing only in what the child does. TempDir gives
 * a directory removed on destruction, and CaptureFd redirects a descriptor of the current process
 * into a temporary file until finish restores it. slurp_fd is shared by both capture paths and
 * rewinds before reading.
 */
#include "support/test_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace talvoren::test {

namespace {

std::string slurp_fd(int fd) {
    std::string s;
    char buf[65536];
    ssize_t n;
    // The writes leave the shared file offset at the end, so reading starts from the beginning.
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, n);
    return s;
}

int temp_fd(std::string& path) {
    char tmpl[] = "/tmp/talvoren_test_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path = tmpl;
    return fd;
}

// Forks; the child gets the capture files as standard output and error and
// runs `in_child`, which must not return (it execs or exits).
CommandResult run_forked(const std::function<void()>& in_child) {
    std::string out_path, err_path;
    int out_fd = temp_fd(out_path), err_fd = temp_fd(err_path);
    // Flushing before fork keeps unwritten buffered output from being written again by the child.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        in_child();
        // Reached only when in_child returns, as after a failed execv; _exit skips the parent's
        // exit handlers and stdio buffers.
        _exit(127);
    }
    CommandResult r;
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by signal 9 yields 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp_fd(out_fd);
    r.err = slurp_fd(err_fd);
    close(out_fd);
    close(err_fd);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return r;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env) {
    return run_forked([&] {
        // putenv keeps the pointer it receives, so each entry is copied with strdup; this runs
        // only in the child.
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
    });
}

CommandResult run_in_child(const std::function<int()>& body) {
    // exit rather than _exit, so the child's stdio buffers reach the capture files.
    return run_forked([&] { exit(body()); });
}

CommandResult run_driver(const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    std::vector<std::string> argv{TALVOREN_DRIVER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, env);
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/talvoren_test_dir_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The path is wrapped in single quotes for the shell.
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    // Checked after writing, so a failed open or a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

CaptureFd::CaptureFd(int fd) : fd_(fd) {
    fflush(nullptr);
    int tmp = temp_fd(path_);
    // The original descriptor is saved with dup before dup2 points fd at the temporary file.
    saved_ = dup(fd_);
    dup2(tmp, fd_);
    close(tmp);
}

CaptureFd::~CaptureFd() { finish(); }

std::string CaptureFd::finish() {
    // Returns an empty string on a second call, which makes the destructor's call harmless after
    // an explicit finish.
    if (done_) return {};
    done_ = true;
    fflush(nullptr);
    // Duplicating fd before restoring it keeps the temporary file open for reading.
    int tmp = dup(fd_);
    dup2(saved_, fd_);
    close(saved_);
    std::string s = slurp_fd(tmp);
    close(tmp);
    unlink(path_.c_str());
    return s;
}

}  // namespace talvoren::test
