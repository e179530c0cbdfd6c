/*
 * Supplies the text that opens each log line; shorter names are padded with a blank.
 */
#include "LogLevel.h"

namespace ToolLogging
{

QString levelText(LogLevel level)
{
    switch (level)
    {
        case LogLevel::Trace:
            return QStringLiteral("TRACE");
        case LogLevel::Debug:
            return QStringLiteral("DEBUG");
        case LogLevel::Info:
            return QStringLiteral("INFO ");
        case LogLevel::Warn:
            return QStringLiteral("WARN ");
        case LogLevel::Error:
            return QStringLiteral("ERROR");
        case LogLevel::Fatal:
            return QStringLiteral("FATAL");
        case LogLevel::Off:
            // Off serves as a threshold above Fatal, so it has no text.
            return QString();
    }
    // Reached only by a value outside the enum: debug builds assert, release builds label the line
    // INFO.
    Q_ASSERT_X(false, "ToolLogging::levelText", "bad log level");
    return QStringLiteral("INFO ");
}

}  // namespace ToolLogging
