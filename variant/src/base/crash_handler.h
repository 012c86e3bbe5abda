#pragma once
// Crash reports: a handler for fatal signals that prints the signal, the registers
// and a backtrace to standard error, and a terminate handler that names an uncaught
// exception. The driver installs both first thing in main.

#include <signal.h>

namespace talvoren {

// Installs crash_signal_handler for SIGABRT, SIGBUS, SIGILL, SIGFPE and SIGSEGV (once
// per signal: the disposition resets to the default on delivery) and terminate_handler.
void install_crash_handlers();

// Writes the crash report with async-signal-safe calls only, then lets the signal end
// the process in the default way.
void crash_signal_handler(int sig, siginfo_t* info, void* context);

// Prints "Uncaught exception "<type>": <text>" for the current exception and aborts
// (without a current exception it aborts at once, silently).
[[noreturn]] void terminate_handler();

}  // namespace talvoren
