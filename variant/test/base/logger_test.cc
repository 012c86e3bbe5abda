/*
 * Tests Logger's line format on stderr, filtering by level, cutting long messages, the engine
 * shared by loggers and what a null tag does. A recording engine is plugged into the logger's
 * public engine pointer, so messages can be checked without parsing stderr.
 */
#include "base/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace talvoren {
namespace {

// "<date>/<time>.<microseconds> " in front of every line.
const std::string kStamp = R"(\d{4}-\d{2}-\d{2}/\d{2}:\d{2}:\d{2}\.\d{6} )";

// The arguments of one write call.
struct Recorded {
    int level;
    std::string message, tag;
};

// Stores each write. The logger keeps only a pointer to it, so the engine has to outlive every use
// of that logger.
class RecordingEngine : public Logger::Engine {
public:
    void write(int level, const char* message, const char* tag) override {
        lines.push_back({level, message, tag});
    }
    std::vector<Recorded> lines;
};

// A new logger starts at kInfo with a non-null engine. Each stderr line reads "<stamp><tag>
// <LEVEL>:<message>" followed by a newline, and level names are padded to five characters, for
// example "WARN ".
TEST(Logger, LinesCarryStampTagAndFiveCharacterLevelNames) {
    struct Case {
        int level;
        const char* name;
    };
    const Case cases[] = {{Logger::kError, "ERROR"},
                          {Logger::kWarn, "WARN "},
                          {Logger::kInfo, "INFO "},
                          {Logger::kDebug, "DEBUG"},
                          {Logger::kTrace, "TRACE"}};
    Logger logger("LogTest");
    ASSERT_NE(logger.engine, nullptr);
    EXPECT_EQ(logger.level, Logger::kInfo);
    logger.level = Logger::kTrace;
    for (const Case& c : cases) {
        test::CaptureFd capture(2);
        logger.log(c.level, "value %d of %s", 42, "x");
        std::string line = capture.finish();
        EXPECT_TRUE(
            std::regex_match(line, std::regex(kStamp + "LogTest " + c.name + ":value 42 of x\n")))
            << line;
        EXPECT_EQ(log_level_name(c.level), std::string(c.name));
    }
}

// The expected string only holds if kError through kTrace are 0 to 4. At kInfo (2), for example,
// "ewidt".substr(0, 3) gives "ewi".
TEST(Logger, ALoggerWritesItsLevelAndBelow) {
    RecordingEngine engine;
    Logger logger("Filter");
    logger.engine = &engine;
    for (int logger_level : {Logger::kError, Logger::kInfo, Logger::kTrace}) {
        engine.lines.clear();
        logger.level = logger_level;
        logger.error("e");
        logger.warn("w");
        logger.info("i");
        logger.debug("d");
        logger.trace("t");
        std::string written;
        for (const Recorded& r : engine.lines) {
            EXPECT_EQ(r.tag, "Filter");
            // Each message is the first letter of its level in lower case, which ties every record
            // to the call that made it.
            EXPECT_EQ(log_level_name(r.level)[0], toupper(r.message[0]));
            written += r.message;
        }
        EXPECT_EQ(written, std::string("ewidt").substr(0, logger_level + 1))
            << "logger level " << logger_level;
    }
}

// A 1023-character message comes through whole, and a longer one is cut to its first 1023
// characters.
TEST(Logger, LongMessagesAreCutTo1023Characters) {
    RecordingEngine engine;
    Logger logger("Cut");
    logger.engine = &engine;
    const std::string exact(1023, 'a'), longer(5000, 'b');
    logger.warn("%s", exact.c_str());
    logger.warn("%s", longer.c_str());
    ASSERT_EQ(engine.lines.size(), 2u);
    EXPECT_EQ(engine.lines[0].message, exact);
    EXPECT_EQ(engine.lines[1].message, longer.substr(0, 1023));
}

TEST(Logger, TaggedLoggersShareOneEngine) {
    Logger a("A"), b("B");
    EXPECT_NE(a.engine, nullptr);
    EXPECT_EQ(a.engine, b.engine);
}

// With a null tag the engine stays null, one INIT ERROR line goes to stderr, and later messages
// are dropped.
TEST(Logger, NullTagComplainsOnceAndStaysSilent) {
    test::CaptureFd capture(2);
    Logger logger(nullptr);
    EXPECT_EQ(logger.engine, nullptr);
    logger.error("never written");
    std::string out = capture.finish();
    EXPECT_TRUE(
        std::regex_match(out, std::regex(kStamp + "INIT ERROR:Initial logger with NULL tag\\.\n")))
        << out;
}

}  // namespace
}  // namespace talvoren
