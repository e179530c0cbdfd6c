#pragma once

#include <QString>

namespace ToolLogging
{

enum class LogLevel : int
{
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
    Fatal = 5,
    Off = 6
};

// Five characters for every real level, so that the time stamps of a log line up.
QString levelText(LogLevel level);

}  // namespace ToolLogging
