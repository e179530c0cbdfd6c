#pragma once

#include "RotationStrategy.h"

namespace ToolLogging
{

// Never rotates; the file starts empty each time its destination is created.
class NullRotationStrategy : public RotationStrategy
{
public:
    void attachFile(QFile* file) override;
    void countMessage(const QString& message) override;
    bool needsRotation() override;
    void rotate() override;
    QIODevice::OpenModeFlag openModeFlag() override;
};

}  // namespace ToolLogging
