#pragma once

#include <QDebug>
#include <QString>

#include <memory>

#include "LogLevel.h"
#include "Logger.h"

namespace ToolLogging
{

// Collects one message the way QDebug writes into a string (a blank after
// every item, strings quoted) and hands the finished line to the Logger when
// it goes out of scope. Build it through TOOLLOG so that nothing is evaluated
// below the threshold.
class LogStatement
{
public:
    explicit LogStatement(LogLevel level);
    ~LogStatement();

    template <typename T>
    LogStatement& operator<<(const T& item)
    {
        m_buffer->stream << item;
        // The item may have changed the stream's format (a manipulator such as
        // Qt::hex, or an item whose output sets one).
        m_defaultFormat = false;
        return *this;
    }

    // The commonest items, appended directly while the stream still has its
    // default format, exactly as the debug stream writes them: it formats
    // numbers through a text stream and quotes a string character by
    // character, which is most of the cost of a statement. Anything else goes
    // to the stream.
    LogStatement& operator<<(const char* text);
    LogStatement& operator<<(const QString& text);
    LogStatement& operator<<(int value);

private:
    Q_DISABLE_COPY(LogStatement)

    // Setting up a debug stream costs about as much as writing a line, so each
    // thread keeps one and lends it to one statement at a time. A statement
    // built while another is still collecting (a logged item that logs itself)
    // gets a buffer of its own.
    struct MessageBuffer
    {
        QString message;
        QDebug stream{&message};
        // The finished line, built here so that its memory, too, is reused.
        QString line;
        bool inUse = false;
    };
    static MessageBuffer& threadBuffer();

    LogLevel m_level;
    MessageBuffer* m_buffer;
    bool m_defaultFormat = true;
    std::unique_ptr<MessageBuffer> m_ownBuffer;
};

// "%1 %2 %3": level text, local time, message.
QString formatLine(LogLevel level, const QString& message);
// The same into line, replacing its text and keeping its capacity.
void formatLineInto(QString& line, LogLevel level, const QString& message);

}  // namespace ToolLogging

// The threshold test happens here, at the call site, so a statement below the
// threshold costs one comparison and its items are never evaluated.
#define TOOLLOG(statementLevel)                                       \
    if (::ToolLogging::Logger::instance().level() > (statementLevel)) \
    {                                                                 \
    }                                                                 \
    else                                                              \
        ::ToolLogging::LogStatement(statementLevel)
