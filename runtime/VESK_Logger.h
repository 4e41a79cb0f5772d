#pragma once

#include <cstdint>

namespace VESK {

enum class LogLevel : std::int32_t {
    Info = 0,
    Warning = 1,
    Error = 2,
};

using LoggerOutputCallback = void (*)(LogLevel level, const char* message);

class Logger {
public:
    virtual ~Logger() = default;
    virtual void log(LogLevel level, const char* message) = 0;
    virtual void setLoggerOutputCallback(LoggerOutputCallback callback) = 0;

    static Logger* getInstance();
};

// Writes to standard output unless a callback is installed. The callback is
// stored unsynchronised: install it before other threads log.
class LoggerImpl : public Logger {
public:
    ~LoggerImpl() override {}
    void log(LogLevel level, const char* message) override;
    void setLoggerOutputCallback(LoggerOutputCallback callback) override;

private:
    LoggerOutputCallback _outputCallback = nullptr;
};

// The one process-wide logger.
extern Logger* logger;

void consolelog(LogLevel level, const char* text);

} // namespace VESK
