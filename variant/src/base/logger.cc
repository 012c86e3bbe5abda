#include "base/logger.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace talvoren {

namespace {

// Longest message written, terminating zero included; longer ones are cut.
constexpr int kMessageSize = 1024;

// Prints one line with a single call, so that lines of different threads on a
// line-buffered stream do not interleave.
void write_line(FILE* file, int level, const char* message, const char* tag) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    time_t secs = tv.tv_sec;
    tm local;
    localtime_r(&secs, &local);
    char when[80];
    strftime(when, sizeof when, "%F/%T", &local);
    fprintf(file, "%s.%06d %s %s:%s\n", when, static_cast<int>(tv.tv_usec), tag,
            log_level_name(level), message);
}

class StdioLoggerEngine : public Logger::Engine {
public:
    explicit StdioLoggerEngine(FILE* f) : file(f) {}
    ~StdioLoggerEngine() override { fflush(file); }
    void write(int lvl, const char* message, const char* tag) override {
        write_line(file, lvl, message, tag);
    }

    FILE* file;
    int level = Logger::kInfo;  // the level that new loggers take
};

// The one engine of the process, on standard error. It is never destroyed, so that
// loggers used by exit handlers and static destructors keep working.
StdioLoggerEngine* stderr_engine() {
    static StdioLoggerEngine* engine = [] {
        setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
        auto* e = new StdioLoggerEngine(stderr);
        e->level = Logger::kInfo;
        return e;
    }();
    return engine;
}

}  // namespace

Logger::Engine::~Engine() = default;

const char* log_level_name(int level) {
    static const char* const names[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
    if (level < 0 || level >= static_cast<int>(sizeof names / sizeof names[0])) return "?????";
    return names[level];
}

Logger::Logger(const char* t) : level(kInfo), engine(nullptr), tag(t) {
    if (tag == nullptr) {
        write_line(stderr, kError, "Initial logger with NULL tag.", "INIT");
        fflush(stderr);
        return;
    }
    StdioLoggerEngine* e = stderr_engine();
    engine = e;
    level = e->level;
}

void Logger::vlog(int msg_level, const char* fmt, va_list args) const {
    if (!enabled(msg_level)) return;
    char message[kMessageSize];
    vsnprintf(message, sizeof message, fmt, args);
    engine->write(msg_level, message, tag);
}

void Logger::log(int msg_level, const char* fmt, ...) const {
    va_list args;
    va_start(args, fmt);
    vlog(msg_level, fmt, args);
    va_end(args);
}

#define TV_LOGGER_LEVEL_HELPER(name, lvl)           \
    void Logger::name(const char* fmt, ...) const { \
        va_list args;                               \
        va_start(args, fmt);                        \
        vlog(lvl, fmt, args);                       \
        va_end(args);                               \
    }
TV_LOGGER_LEVEL_HELPER(error, kError)
TV_LOGGER_LEVEL_HELPER(warn, kWarn)
TV_LOGGER_LEVEL_HELPER(info, kInfo)
TV_LOGGER_LEVEL_HELPER(debug, kDebug)
TV_LOGGER_LEVEL_HELPER(trace, kTrace)
#undef TV_LOGGER_LEVEL_HELPER

}  // namespace talvoren
