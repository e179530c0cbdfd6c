/*
 * Calls the plain function directly, on the logging thread and under the Logger's lock, before it
 * emits the signal.
 */
#include "FunctorDestination.h"

namespace ToolLogging
{

FunctorDestination::FunctorDestination(LogFunction function, QObject* parent)
    : QObject(parent), m_logFunction(function)
{
}

void FunctorDestination::write(const QString& message, LogLevel level)
{
    if (m_logFunction)
        m_logFunction(message, level);
    // Trace (0) stops here; Debug (1) and above are emitted as well.
    if (level > LogLevel::Trace)
        emit logMessageReady(message, static_cast<int>(level));
}

bool FunctorDestination::isUsable()
{
    return true;
}

}  // namespace ToolLogging
