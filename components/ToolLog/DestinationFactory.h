#pragma once

#include <QSharedPointer>
#include <QString>

#include "Destination.h"
#include "FunctorDestination.h"

class QObject;

namespace ToolLogging
{

using DestinationPtr = QSharedPointer<Destination>;

DestinationPtr createFileDestination(const QString& filePath,
                                     bool rotate,
                                     qint64 maxSizeInBytes,
                                     int backupsCount);
DestinationPtr createDebugOutputDestination();
DestinationPtr createFunctorDestination(LogFunction function);
// The lines reach the receiver's slot through a queued connection, so the slot
// runs on the receiver's thread and outside the Logger's lock.
DestinationPtr createFunctorDestination(QObject* receiver, const char* member);

}  // namespace ToolLogging
