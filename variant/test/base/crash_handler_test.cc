// Crash reports are written by children that really crash; the parent reads what
// they wrote to standard error through a pipe and how they died.
#include "base/crash_handler.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace talvoren {
namespace {

struct Death {
    std::string err;  // what the child wrote to standard error
    int signal = 0;   // the signal that ended it, 0 if it exited
};

// Runs `body` in a child with standard error on a pipe; `body` is called through a
// noexcept frame, so an exception escaping it reaches the terminate handler.
Death run_child(bool all_handlers, void (*body)()) {
    int fds[2];
    if (pipe(fds) != 0) ADD_FAILURE() << "pipe failed";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (all_handlers)
            install_crash_handlers();
        else
            std::set_terminate(terminate_handler);
        [body]() noexcept { body(); }();
        _exit(0);
    }
    close(fds[1]);
    Death d;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) d.err.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    d.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return d;
}

// The address of the faulting store comes from a volatile so that the compiler emits it.
volatile uintptr_t fault_address = 8;
volatile int zero = 0, seven = 7;  // 1 / x would compile to a comparison

// The faults are meant: keep the undefined-behaviour sanitizer from reporting them first.
__attribute__((no_sanitize("undefined"))) void store_to_fault_address() {
    *reinterpret_cast<volatile int*>(fault_address) = 1;
}
void store_to_null() {
    fault_address = 0;
    store_to_fault_address();
}
__attribute__((no_sanitize("undefined"))) void divide_by_zero() { zero = seven / zero; }
void raise_bus_error() { raise(SIGBUS); }
void call_abort() { abort(); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string printf_pointer(const void* p) {
    char buf[64];
    snprintf(buf, sizeof buf, " addr   %p", p);
    return buf;
}

TEST(CrashHandler, FatalSignalsPrintSignalRegistersAndBacktraceThenKill) {
    struct Case {
        const char* what;
        void (*body)();
        int signal;
        const char* code;    // " code" line, or null when any code will do
        bool check_address;  // the " addr" line names the faulting address
        uintptr_t address;
    };
    const Case cases[] = {
        {"segfault", store_to_fault_address, SIGSEGV, " code   1", true, 8},
        {"segfault at null", store_to_null, SIGSEGV, " code   1", true, 0},
        {"integer division by zero", divide_by_zero, SIGFPE, " code   1", false, 0},
        {"abort", call_abort, SIGABRT, nullptr, false, 0},
        // Sent rather than raised by an instruction: must still end the process.
        {"raised bus error", raise_bus_error, SIGBUS, " code   -6", false, 0},
    };
    const char* const registers[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp",
                                     "rsi", "rdi", "r8",  "r9",  "r10", "r11",
                                     "r12", "r13", "r14", "r15", "rip", "rflags"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fault_address = 8;
        Death d = run_child(true, c.body);
        EXPECT_EQ(d.signal, c.signal);
        std::vector<std::string> lines = lines_of(d.err);
        ASSERT_GE(lines.size(), 23u) << d.err;
        EXPECT_EQ(lines[0], "Signal " + std::to_string(c.signal) + ":");
        if (c.code) {
            EXPECT_EQ(lines[1], c.code);
        }
        EXPECT_TRUE(std::regex_match(lines[1], std::regex(" code   -?\\d+"))) << lines[1];
        if (c.check_address) {
            EXPECT_EQ(lines[2], printf_pointer(reinterpret_cast<void*>(c.address)));
        }
        EXPECT_TRUE(std::regex_match(lines[2], std::regex(" addr   (0x[0-9a-f]+|\\(nil\\))")))
            << lines[2];
        EXPECT_EQ(lines[3], "Registers:");
        for (size_t i = 0; i < 18; ++i) {
            char name[16];
            snprintf(name, sizeof name, " %-6s ", registers[i]);
            EXPECT_TRUE(
                std::regex_match(lines[4 + i], std::regex(std::string(name) + "[0-9a-f]{16}")))
                << lines[4 + i];
        }
        EXPECT_EQ(lines[22], "Backtrace:");
        EXPECT_GT(lines.size(), 23u) << "no frames";
    }
}

struct NotStd {};

// A system error whose what() is empty: its error code's message stands in.
struct EmptySystemError : std::system_error {
    using std::system_error::system_error;
    const char* what() const noexcept override { return ""; }
};

void throw_runtime_error() { throw std::runtime_error("disk on fire"); }
void throw_not_std() { throw NotStd(); }
void throw_empty_system_error() {
    throw EmptySystemError(std::make_error_code(std::errc::no_such_file_or_directory));
}
void throw_system_error() {
    throw std::system_error(std::make_error_code(std::errc::permission_denied), "opening x");
}
void terminate_without_exception() { std::terminate(); }

TEST(CrashHandler, TerminateHandlerNamesTheUncaughtExceptionAndAborts) {
    struct Case {
        void (*body)();
        std::string err;
    };
    const Case cases[] = {
        {throw_runtime_error, "Uncaught exception \"std::runtime_error\": disk on fire\n"},
        {throw_not_std, "Uncaught exception \"talvoren::(anonymous namespace)::NotStd\": \n"},
        {throw_empty_system_error,
         "Uncaught exception \"talvoren::(anonymous namespace)::EmptySystemError\": " +
             std::make_error_code(std::errc::no_such_file_or_directory).message() + "\n"},
        {throw_system_error,
         "Uncaught exception \"std::system_error\": " +
             std::string(
                 std::system_error(std::make_error_code(std::errc::permission_denied), "opening x")
                     .what()) +
             "\n"},
        {terminate_without_exception, ""},
    };
    for (const Case& c : cases) {
        Death d = run_child(false, c.body);
        EXPECT_EQ(d.err, c.err);
        EXPECT_EQ(d.signal, SIGABRT);
    }
}

TEST(CrashHandler, UncaughtExceptionReportPrecedesTheAbortReport) {
    Death d = run_child(true, throw_runtime_error);
    EXPECT_EQ(d.signal, SIGABRT);
    EXPECT_EQ(
        d.err.rfind("Uncaught exception \"std::runtime_error\": disk on fire\nSignal 6:\n", 0), 0u)
        << d.err;
}

}  // namespace
}  // namespace talvoren
