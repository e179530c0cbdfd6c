#pragma once

#include <QIODevice>
#include <QString>

class QFile;

namespace ToolLogging
{

// Decides when a FileDestination's file is full and what happens to it then.
class RotationStrategy
{
public:
    virtual ~RotationStrategy() = default;
    virtual void attachFile(QFile* file) = 0;
    virtual void countMessage(const QString& message) = 0;
    virtual bool needsRotation() = 0;
    virtual void rotate() = 0;
    virtual QIODevice::OpenModeFlag openModeFlag() = 0;
};

}  // namespace ToolLogging
