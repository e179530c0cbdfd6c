#pragma once

#include <QObject>

#include "Destination.h"

namespace ToolLogging
{

using LogFunction = void (*)(const QString& message, LogLevel level);

// Hands lines to a function and, above Trace, to whoever listens to
// logMessageReady (a log window, for instance).
class FunctorDestination : public QObject, public Destination
{
    Q_OBJECT
public:
    explicit FunctorDestination(LogFunction function = nullptr, QObject* parent = nullptr);

    void write(const QString& message, LogLevel level) override;
    bool isUsable() override;

signals:
    void logMessageReady(const QString& message, int level);

private:
    LogFunction m_logFunction;
};

}  // namespace ToolLogging
