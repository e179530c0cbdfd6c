#pragma once

#include <QMutex>
#include <QVector>

#include <atomic>

#include "DestinationFactory.h"
#include "LogLevel.h"

namespace ToolLogging
{

// The process's one log: a threshold that call sites test before formatting
// anything, and the destinations every line goes to, in the order of adding.
class Logger
{
public:
    static Logger& instance();

    void setLevel(LogLevel level);
    LogLevel level() const;

    void addDestination(const DestinationPtr& destination);
    void write(const QString& line, LogLevel level);

private:
    Logger();
    Q_DISABLE_COPY(Logger)

    QMutex m_mutex;
    std::atomic<LogLevel> m_level{LogLevel::Info};
    QVector<DestinationPtr> m_destinations;
};

}  // namespace ToolLogging
