#pragma once
// Named loggers that write time-stamped lines to standard error.
//
// A component keeps one process-wide Logger with its tag, constructed before main:
//   static Logger logger("Haplotyper");
//   logger.info("%d regions", n);
// A line reads "<date>/<time>.<microseconds> <tag> <level name>:<message>", the level
// name five characters wide. Messages are cut to 1023 characters.

#include <cstdarg>

namespace talvoren {

class Logger {
public:
    // Verbosity levels: a logger writes messages of its own level and the ones below.
    enum Level : int { kError = 0, kWarn = 1, kInfo = 2, kDebug = 3, kTrace = 4 };

    // Where the lines of a logger go.
    class Engine {
    public:
        virtual ~Engine();
        // Writes one line; `message` and `tag` are NUL-terminated and not kept.
        virtual void write(int level, const char* message, const char* tag) = 0;
    };

    // With a tag: the logger writes to the process's standard-error engine (created,
    // with standard error made line-buffered, by the first tagged logger) at its level.
    // Without one (null): prints one complaint line and stays silent for good.
    // `tag` is not copied: it must outlive the logger (loggers take string literals).
    explicit Logger(const char* tag);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // True when a message of `msg_level` would be written.
    bool enabled(int msg_level) const { return engine != nullptr && level >= msg_level; }

    void log(int msg_level, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));
    void vlog(int msg_level, const char* fmt, va_list args) const;
    void error(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void warn(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void debug(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void trace(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

    int level;       // the most verbose level written; kInfo by default
    Engine* engine;  // not owned; null: the logger writes nothing
    const char* tag;
};

// The printed name of a level: "ERROR", "WARN ", "INFO ", "DEBUG", "TRACE".
const char* log_level_name(int level);

}  // namespace talvoren
