#include "base/check.h"

#include <errno.h>  // program_invocation_short_name

#include <cstdio>
#include <cstdlib>

namespace talvoren {
namespace detail {

void assertion_failed(const char* expression, const char* file, unsigned line,
                      const char* function) noexcept {
    // One write, so lines of threads failing at the same time do not interleave.
    fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name,
            file, line, function, expression);
    fflush(stderr);
    abort();
}

}  // namespace detail
}  // namespace talvoren
