#pragma once

#include <QStringList>

#include "ToolLog/Logger.h"

// The tool's log lines for a test to read: captureLogLines() once per test
// program, then capturedLogLines() holds every message logged since.
inline QStringList& capturedLogLines()
{
    static QStringList lines;
    return lines;
}

inline void captureLogLines()
{
    ToolLogging::Logger::instance().setLevel(ToolLogging::LogLevel::Debug);
    ToolLogging::Logger::instance().addDestination(ToolLogging::createFunctorDestination(
        [](const QString& message, ToolLogging::LogLevel) { capturedLogLines().append(message); }));
}
