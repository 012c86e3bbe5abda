/*
 * Prints numbered error reports to standard error and raises RuntimeError when a fatal report
 * closes. report_error fixes the effective level of the thread's current report from the shared
 * base level; the text and value functions then read that per-thread level to decide whether to
 * print and which format to use, and finish prints the closing frame only for a '.' terminator.
 * Only the base level is shared, under a mutex; the report in progress belongs to the calling
 * thread.
 */
#include "base/numeric_error_report.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "base/error_catalog.h"
#include "base/exception.h"

namespace talvoren {
namespace {

constexpr int64_t kSilentBelow = -1;  // reports below this level print nothing
constexpr int64_t kFatalFrom = 2;     // reports from this level on are errors
// Levels below this set the base instead of starting a report, and kBaseOffset undoes the shift:
// report_error_header(3) passes -9997 and sets the base to 3, after which a report given level 0
// has E = 3 and is fatal.
constexpr int64_t kSetBaseBelow = -1000;
constexpr int64_t kBaseOffset = 10000;

std::mutex base_mutex;
int64_t base_level = 0;  // guarded by base_mutex

// The report in progress on this thread.
struct Report {
    int64_t level = 0;  // effective level E
    std::string routine;
    std::string message;
};
// silent and fatal read this, so a piece issued on a thread with no report in progress uses that
// thread's last level, 0 at first.
thread_local Report current;

const char* dollar_line() {
    static const std::string line(72, '$');
    return line.c_str();
}

bool silent() { return current.level < kSilentBelow; }
bool fatal() { return current.level >= kFatalFrom; }

// Fatal lines pass through the catalog; the others are printed as they are.
const char* line_format(const char* fmt) { return fatal() ? err_fmt(fmt) : fmt; }

// A ',' terminator or a silent report prints no frame; a fatal one throws only after the frame is
// flushed, so its lines are out before the exception unwinds.
void finish(char terminator) {
    if (terminator != '.' || silent()) return;
    fprintf(stderr, "%s\n \n", dollar_line());
    fflush(stderr);
    if (fatal())
        throw RuntimeError(TV_FORMAT_ERR("%s: %s", current.routine.c_str(), current.message.c_str()));
}

}  // namespace

int64_t report_base_level() {
    std::lock_guard<std::mutex> lock(base_mutex);
    return base_level;
}

void report_error(const char* routine, int64_t number, int64_t level, const char* message,
                  char terminator) {
    {
        std::lock_guard<std::mutex> lock(base_mutex);
        if (level < kSetBaseBelow) {
            base_level = level + kBaseOffset;
            return;
        }
        // The base is read under the same lock that sets it, so E never mixes two base values.
        current.level = base_level + level;
    }
    current.routine = routine;
    current.message = message;
    if (silent()) return;
    fprintf(stderr, " \n%s\n SUBPROGRAM %s REPORTS ERROR NO. %4ld\n", dollar_line(), routine,
            static_cast<long>(number));
    fprintf(stderr, line_format(TV_ERRFMT("%s \n")), message);
    finish(terminator);
}

void report_error_text(const char* text, char terminator) {
    if (silent()) return;
    fprintf(stderr, line_format(TV_ERRFMT("%s \n")), text);
    finish(terminator);
}

void report_int_value(const char* label, int64_t value, char terminator) {
    if (silent()) return;
    if (fatal())
        fprintf(stderr, err_fmt(TV_ERRFMT("%s = %5ld\n")), label, static_cast<long>(value));
    else
        fprintf(stderr, "\t%s = %5ld\n", label, static_cast<long>(value));
    finish(terminator);
}

void report_real_value(const char* label, double value, char terminator) {
    if (silent()) return;
    fprintf(stderr, line_format(TV_ERRFMT("%s\t = %g \n")), label, value);
    finish(terminator);
}

void report_error_int(const char* routine, int64_t number, int64_t level, const char* message,
                      const char* label, int64_t value, char terminator) {
    report_error(routine, number, level, message, ',');
    report_int_value(label, value, terminator);
}

void report_error_real(const char* routine, int64_t number, int64_t level, const char* message,
                       const char* label, double value, char terminator) {
    report_error(routine, number, level, message, ',');
    report_real_value(label, value, terminator);
}

void report_error_header(int64_t level, char terminator) {
    report_error(" ", 0, level - kBaseOffset, " ", terminator);
}

}  // namespace talvoren
