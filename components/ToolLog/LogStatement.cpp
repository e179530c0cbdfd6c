#include "LogStatement.h"

#include <QDateTime>
#include <QLocale>

#include <exception>

namespace ToolLogging
{

LogStatement::LogStatement(LogLevel level) : m_level(level), m_buffer(&threadBuffer())
{
    if (m_buffer->inUse)
    {
        m_ownBuffer = std::make_unique<MessageBuffer>();
        m_buffer = m_ownBuffer.get();
    }
    m_buffer->inUse = true;
    m_buffer->message.resize(0);  // keeps the capacity for the next statement
    m_buffer->stream.resetFormat();
}

LogStatement::MessageBuffer& LogStatement::threadBuffer()
{
    thread_local MessageBuffer buffer;
    return buffer;
}

LogStatement::~LogStatement()
{
    // A destructor cannot pass an exception on without ending the process, and
    // the log never reports to its callers: a failed write loses the line.
    try
    {
        Logger::instance().write(formatLine(m_level, m_buffer->message), m_level);
    }
    catch (const std::exception& error)
    {
        Q_ASSERT_X(false, "ToolLogging::LogStatement", error.what());
        Q_UNUSED(error)
    }
    m_buffer->inUse = false;
}

namespace
{

// Converting to local time looks the time zone up again on every call, which
// costs more than writing the line. The text up to the seconds is therefore
// kept per thread and rebuilt when the second changes; the milliseconds are
// appended each time.
void appendTimeStamp(QString& line)
{
    thread_local qint64 cachedSecond = -1;
    thread_local QString cachedUpToSeconds;

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = now / 1000;
    if (second != cachedSecond)
    {
        cachedSecond = second;
        // The C locale: the system's could write the date in digits of its own,
        // beside the ASCII milliseconds below.
        cachedUpToSeconds = QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(second * 1000),
                                                  QStringLiteral("yyyy-MM-ddThh:mm:ss."));
    }
    const int milliseconds = static_cast<int>(now % 1000);
    line += cachedUpToSeconds;
    line += QLatin1Char(char('0' + milliseconds / 100));
    line += QLatin1Char(char('0' + milliseconds / 10 % 10));
    line += QLatin1Char(char('0' + milliseconds % 10));
}

}  // namespace

QString formatLine(LogLevel level, const QString& message)
{
    // "%1 %2 %3": level text, time stamp, message.
    QString line;
    line.reserve(5 + 1 + 23 + 1 + message.size());
    line += levelText(level);
    line += QLatin1Char(' ');
    appendTimeStamp(line);
    line += QLatin1Char(' ');
    line += message;
    return line;
}

}  // namespace ToolLogging
