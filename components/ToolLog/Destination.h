#pragma once

#include <QString>

#include "LogLevel.h"

namespace ToolLogging
{

// Where formatted log lines go. The Logger calls write() with its mutex held,
// so a destination must not log from inside write().
class Destination
{
public:
    virtual ~Destination() = default;
    virtual void write(const QString& message, LogLevel level) = 0;
    virtual bool isUsable() = 0;
};

}  // namespace ToolLogging
