/*
 * Tries mkdir first and inspects an existing entry only when mkdir fails with EEXIST; any other
 * failure reports strerror.
 */
#include "driver/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvoren {

bool make_private_dir(const std::string& path, std::string& why) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) {
        why = strerror(errno);
        return false;
    }
    struct stat st;
    // lstat, not stat: a symbolic link reports as a link, so the directory test below rejects it.
    if (lstat(path.c_str(), &st) != 0) {
        why = strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "exists and is not a directory";
        return false;
    }
    if (st.st_uid != geteuid()) {
        why = "exists and belongs to another user";
        return false;
    }
    return true;
}

}  // namespace talvoren
