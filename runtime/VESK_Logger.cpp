/*
 * Provides the one process-wide logger, built when this file's globals are initialised and reached
 * through both the global pointer and Logger::getInstance. Log either hands the message to an
 * installed callback or writes a level-tagged line to standard output, and consolelog sends
 * free-function calls through the same object.
 */
#include "VESK_Logger.h"

#include "VESK_String.h"

#include <cstdio>

namespace VESK {

namespace {

// Never destroyed: loggers may be used from static destructors elsewhere.
LoggerImpl* makeLogger()
{
    return new LoggerImpl();
}

const char* levelText(LogLevel level)
{
    // A level from an integer outside the three enumerators matches no case and falls through to
    // null.
    switch (level) {
        case LogLevel::Info: return "[INFO]";
        case LogLevel::Warning: return "[WARNING]";
        case LogLevel::Error: return "[ERROR]";
    }
    return nullptr;
}

} // namespace

Logger* logger = makeLogger();

Logger* Logger::getInstance()
{
    return logger;
}

void LoggerImpl::log(LogLevel level, const char* message)
{
    // The callback gets the bare message, with no prefix or newline added.
    if (_outputCallback != nullptr) {
        _outputCallback(level, message);
        return;
    }
    // An unknown level keeps its number visible rather than disappearing.
    char unknown[24];
    const char* prefix = levelText(level);
    if (prefix == nullptr) {
        // Level 7, for example, is printed as "[7]".
        std::snprintf(unknown, sizeof(unknown), "[%d]", static_cast<int>(level));
        prefix = unknown;
    }
    String line(prefix);
    line.append('\t');
    line.append(message);
    line.append('\n');
    std::puts(line.c_str());
}

void LoggerImpl::setLoggerOutputCallback(LoggerOutputCallback callback)
{
    _outputCallback = callback;
}

void consolelog(LogLevel level, const char* text)
{
    logger->log(level, text);
}

} // namespace VESK
