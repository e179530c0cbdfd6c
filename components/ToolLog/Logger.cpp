/*
 * Keeps the threshold in an atomic, so call sites test it without locking, while one mutex guards
 * the destination list for both adding and writing.
 */
#include "Logger.h"

#include <QMutexLocker>

namespace ToolLogging
{

Logger& Logger::instance()
{
    // Never destroyed: statements may still run while static objects go away.
    static Logger* const logger = new Logger;
    return *logger;
}

Logger::Logger()
{
    m_destinations.reserve(2);
}

void Logger::setLevel(LogLevel level)
{
    // Relaxed order is enough, because no other data depends on the level.
    m_level.store(level, std::memory_order_relaxed);
}

LogLevel Logger::level() const
{
    return m_level.load(std::memory_order_relaxed);
}

void Logger::addDestination(const DestinationPtr& destination)
{
    // A null pointer asserts in debug builds and is ignored in release builds.
    Q_ASSERT(destination.data());
    if (!destination)
        return;
    QMutexLocker lock(&m_mutex);
    m_destinations.push_back(destination);
}

void Logger::write(const QString& line, LogLevel level)
{
    QMutexLocker lock(&m_mutex);
    // The lock spans the whole loop, so every destination receives the lines in the same order.
    for (const DestinationPtr& destination : qAsConst(m_destinations))
        destination->write(line, level);
}

}  // namespace ToolLogging
