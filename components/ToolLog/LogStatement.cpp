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

LogStatement& LogStatement::operator<<(const char* text)
{
    if (!m_defaultFormat)
    {
        m_buffer->stream << text;
        return *this;
    }
    // The stream reads the text as UTF-8; ASCII needs no decoding.
    const char* end = text;
    bool ascii = true;
    if (text != nullptr)
    {
        for (; *end != '\0'; ++end)
            ascii = ascii && static_cast<unsigned char>(*end) < 0x80;
    }
    if (ascii)
        m_buffer->message += QLatin1String(text, int(end - text));
    else
        m_buffer->message += QString::fromUtf8(text, int(end - text));
    m_buffer->message += QLatin1Char(' ');
    return *this;
}

LogStatement& LogStatement::operator<<(const QString& text)
{
    // Printable ASCII other than the quote and the backslash is written as it
    // is between the quotes; anything else the stream escapes itself.
    const ushort* const begin = text.utf16();
    const ushort* const end = begin + text.size();
    bool plain = m_defaultFormat;
    for (const ushort* unit = begin; plain && unit != end; ++unit)
        plain = *unit >= 0x20 && *unit < 0x7F && *unit != '"' && *unit != '\\';
    if (!plain)
    {
        m_buffer->stream << text;
        return *this;
    }
    m_buffer->message += QLatin1Char('"');
    m_buffer->message += text;
    m_buffer->message += QLatin1String("\" ");
    return *this;
}

LogStatement& LogStatement::operator<<(int value)
{
    if (!m_defaultFormat)
    {
        m_buffer->stream << value;
        return *this;
    }
    // Decimal with a leading minus, as the C locale writes it; the digits are
    // taken from the magnitude as unsigned so that the lowest int has one.
    char digits[12];
    char* first = digits + sizeof(digits);
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do
    {
        *--first = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--first = '-';
    m_buffer->message += QLatin1String(first, int(digits + sizeof(digits) - first));
    m_buffer->message += QLatin1Char(' ');
    return *this;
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
        formatLineInto(m_buffer->line, m_level, m_buffer->message);
        Logger::instance().write(m_buffer->line, m_level);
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
    QString line;
    formatLineInto(line, level, message);
    return line;
}

void formatLineInto(QString& line, LogLevel level, const QString& message)
{
    // "%1 %2 %3": level text, time stamp, message.
    line.resize(0);
    line.reserve(5 + 1 + 23 + 1 + message.size());
    line += levelText(level);
    line += QLatin1Char(' ');
    appendTimeStamp(line);
    line += QLatin1Char(' ');
    line += message;
}

}  // namespace ToolLogging
