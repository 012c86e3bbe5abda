#pragma once
// Internal consistency checks that stay on in every build type.
//
// TV_ASSERT(cond) stops the process when `cond` is false: it prints the program
// name, the source file and line, the enclosing function's signature and the
// expression as written, in the form of the C library's assert, then aborts
// (SIGABRT, so a crash handler still sees it). Unlike assert it is not removed
// by NDEBUG: it guards preconditions whose violation would corrupt state.
// Use it for programming errors only; bad input is reported with an Exception.

namespace talvoren {
namespace detail {
[[noreturn]] void assertion_failed(const char* expression, const char* file, unsigned line,
                                   const char* function) noexcept;
}  // namespace detail
}  // namespace talvoren

#define TV_ASSERT(cond)                                                                  \
    (static_cast<bool>(cond)                                                             \
         ? void(0)                                                                       \
         : ::talvoren::detail::assertion_failed(#cond, __FILE__, __LINE__, __PRETTY_FUNCTION__))
