#pragma once

#include "Destination.h"

namespace ToolLogging
{

// The debugger's output on Windows; standard error elsewhere, where no
// debugger output exists.
class DebugOutputDestination : public Destination
{
public:
    void write(const QString& message, LogLevel level) override;
    bool isUsable() override;
};

}  // namespace ToolLogging
