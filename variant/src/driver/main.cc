// The driver's entry point.

#include <cstdio>
#include <cstring>

#include "base/crash_handler.h"
#include "base/error_catalog.h"
#include "base/process_probe.h"
#include "driver/version.h"

int main(int argc, char** argv) {
    talvoren::install_crash_handlers();
    talvoren::zlib_probe();
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--version") == 0) {
            printf("%s\n", talvoren::version_string());
            return 0;
        }
        if (strcmp(argv[i], "--query_error_format") == 0) {
            talvoren::dump_error_catalog(stderr);
            return 0;
        }
    }
    fprintf(stderr, "Usage: %s [options] --algo ALGO [algo options]\n", argv[0]);
    return 1;
}
