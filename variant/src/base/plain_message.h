#pragma once
// Messages printed as they stand. Some reporting places print their text
// unchanged instead of passing it through the catalog (which would put
// "Error: " in front): the format is still registered at its place, so the
// catalog lists it, and the arguments are checked against it at compile time.
//
//   TV_PRINT_AS_IS(stderr, "Invalid thread count %s\n", optarg);

#include <cstdarg>
#include <cstdio>

#include "base/error_catalog.h"

namespace talvoren::detail {
// vfprintf behind a plain variadic signature: the format was checked by the macro.
inline int print_as_is(FILE* out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(out, fmt, ap);
    va_end(ap);
    return n;
}
}  // namespace talvoren::detail

#define TV_PRINT_AS_IS(stream, literal, ...)                                        \
    ((void)sizeof(::talvoren::detail::check_format((literal), ##__VA_ARGS__)),      \
     ::talvoren::detail::print_as_is((stream), TV_ERRFMT(literal), ##__VA_ARGS__))
