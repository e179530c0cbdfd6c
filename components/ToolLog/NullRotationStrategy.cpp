/*
 * Lets a file grow without limit: nothing is counted, rotation is never due, and opening the file
 * empties it.
 */
#include "NullRotationStrategy.h"

namespace ToolLogging
{

void NullRotationStrategy::attachFile(QFile*) {}

void NullRotationStrategy::countMessage(const QString&) {}

bool NullRotationStrategy::needsRotation()
{
    return false;
}

void NullRotationStrategy::rotate() {}

QIODevice::OpenModeFlag NullRotationStrategy::openModeFlag()
{
    return QIODevice::Truncate;
}

}  // namespace ToolLogging
