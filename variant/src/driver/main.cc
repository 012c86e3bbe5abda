// The driver's entry point.

#include <cstdio>
#include <cstring>

#include "base/error_catalog.h"
#include "driver/version.h"

int main(int argc, char** argv) {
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
