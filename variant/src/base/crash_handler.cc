#include "base/crash_handler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <typeinfo>

namespace talvoren {

namespace {

constexpr int kMaxFrames = 256;

// Formats into a local buffer by hand and writes it to a descriptor with write(2):
// stdio and printf are not async-signal-safe. The texts match what printf would print
// for "%d", "%p", "%-6s" and "%016lx".
class SignalSafeWriter {
public:
    explicit SignalSafeWriter(int fd) : fd_(fd) {}
    ~SignalSafeWriter() { flush(); }

    SignalSafeWriter& text(const char* s) {
        while (*s) put(*s++);
        return *this;
    }
    // "%-<width>s"
    SignalSafeWriter& padded(const char* s, int width) {
        int n = 0;
        for (; *s; ++s, ++n) put(*s);
        for (; n < width; ++n) put(' ');
        return *this;
    }
    // "%d"
    SignalSafeWriter& dec(long v) {
        unsigned long mag =
            v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        if (v < 0) put('-');
        return digits(mag, 10, 1);
    }
    // "%0<width>lx"
    SignalSafeWriter& hex(unsigned long v, int width) { return digits(v, 16, width); }
    // "%p": glibc prints a null pointer as "(nil)".
    SignalSafeWriter& ptr(const void* p) {
        if (p == nullptr) return text("(nil)");
        text("0x");
        return hex(reinterpret_cast<uintptr_t>(p), 1);
    }

    void flush() {
        size_t done = 0;
        while (done < len_) {
            ssize_t n = ::write(fd_, buf_ + done, len_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // nothing better to do inside a crash
            done += static_cast<size_t>(n);
        }
        len_ = 0;
    }

private:
    void put(char c) {
        if (len_ == sizeof buf_) flush();
        buf_[len_++] = c;
    }
    SignalSafeWriter& digits(unsigned long v, unsigned base, int width) {
        char tmp[32];
        int n = 0;
        do {
            tmp[n++] = "0123456789abcdef"[v % base];
            v /= base;
        } while (v != 0);
        for (int i = n; i < width; ++i) put('0');
        while (n > 0) put(tmp[--n]);
        return *this;
    }

    int fd_;
    char buf_[1024];
    size_t len_ = 0;
};

#if defined(__x86_64__)
struct RegisterName {
    const char* name;
    int index;  // into mcontext_t::gregs
};
constexpr RegisterName kRegisters[] = {
    {"rax", REG_RAX}, {"rcx", REG_RCX}, {"rdx", REG_RDX},    {"rbx", REG_RBX}, {"rsp", REG_RSP},
    {"rbp", REG_RBP}, {"rsi", REG_RSI}, {"rdi", REG_RDI},    {"r8", REG_R8},   {"r9", REG_R9},
    {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12},    {"r13", REG_R13}, {"r14", REG_R14},
    {"r15", REG_R15}, {"rip", REG_RIP}, {"rflags", REG_EFL},
};
#endif

}  // namespace

void install_crash_handlers() {
    // The first backtrace loads the unwinder (dlopen and malloc); doing it now keeps
    // those calls out of the signal handler.
    void* none[1];
    backtrace(none, 0);

    struct sigaction action = {};
    action.sa_sigaction = crash_signal_handler;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSEGV}) sigaction(sig, &action, nullptr);
    std::set_terminate(terminate_handler);
}

void crash_signal_handler(int sig, siginfo_t* info, void* context) {
    int saved_errno = errno;
    {
        SignalSafeWriter out(STDERR_FILENO);
        if (info != nullptr) {
            out.text("Signal ").dec(sig).text(":\n");
            out.text(" code   ").dec(info->si_code).text("\n");
            out.text(" addr   ").ptr(info->si_addr).text("\n");
        }
#if defined(__x86_64__)
        if (context != nullptr) {
            const auto* uc = static_cast<const ucontext_t*>(context);
            out.text("Registers:\n");
            for (const RegisterName& r : kRegisters) {
                out.text(" ").padded(r.name, 6).text(" ");
                out.hex(static_cast<unsigned long>(uc->uc_mcontext.gregs[r.index]), 16).text("\n");
            }
        }
#endif
        void* frames[kMaxFrames];
        int n = backtrace(frames, kMaxFrames);
        if (n > 0) {
            out.text("Backtrace:\n");
            out.flush();
            backtrace_symbols_fd(frames, n, STDERR_FILENO);
        }
    }
    signal(sig, SIG_DFL);
    // A fault raised by an instruction repeats when the handler returns and now ends
    // the process. A signal sent by kill, raise or abort does not repeat: send it again,
    // or the process would carry on after its crash report.
    if (info != nullptr && info->si_code <= 0) raise(sig);
    errno = saved_errno;
}

void terminate_handler() {
    std::exception_ptr current = std::current_exception();
    if (!current) abort();
    const std::type_info* type = abi::__cxa_current_exception_type();
    std::string text;
    try {
        std::rethrow_exception(current);
    } catch (const std::system_error& e) {
        text = e.what();
        if (text.empty()) text = e.code().message();
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    const char* name = type != nullptr ? type->name() : "";
    if (*name == '*') ++name;  // marks types local to a translation unit
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    fprintf(stderr, "Uncaught exception \"%s\": %s\n", demangled != nullptr ? demangled : name,
            text.c_str());
    free(demangled);
    abort();
}

}  // namespace talvoren
