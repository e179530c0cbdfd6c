/*
 * Builds the destinations and hands each out as a shared pointer to the base class, so callers
 * need no concrete type. For a file it also picks the rotation strategy and sets it up fully
 * before the destination's constructor opens the file with it.
 */
#include "DestinationFactory.h"

#include "DebugOutputDestination.h"
#include "FileDestination.h"
#include "NullRotationStrategy.h"
#include "SizeRotationStrategy.h"

namespace ToolLogging
{

DestinationPtr createFileDestination(const QString& filePath,
                                     bool rotate,
                                     qint64 maxSizeInBytes,
                                     int backupsCount)
{
    // The maximum size and backup count are used only when rotate is true.
    QSharedPointer<RotationStrategy> strategy;
    if (rotate)
    {
        auto sizeStrategy = QSharedPointer<SizeRotationStrategy>::create();
        sizeStrategy->setMaximumSizeInBytes(maxSizeInBytes);
        sizeStrategy->setBackupCount(backupsCount);
        strategy = sizeStrategy;
    }
    else
    {
        strategy = QSharedPointer<NullRotationStrategy>::create();
    }
    return DestinationPtr(new FileDestination(filePath, strategy));
}

DestinationPtr createDebugOutputDestination()
{
    return DestinationPtr(new DebugOutputDestination);
}

DestinationPtr createFunctorDestination(LogFunction function)
{
    return DestinationPtr(new FunctorDestination(function));
}

DestinationPtr createFunctorDestination(QObject* receiver, const char* member)
{
    // With neither function nor parent, lines leave only through the signal, and the shared
    // pointer is the sole owner.
    auto* destination = new FunctorDestination;
    // Qt can queue QString and int without registering a metatype. The connection ends by itself
    // when either object is destroyed.
    QObject::connect(destination, SIGNAL(logMessageReady(QString, int)), receiver, member,
                     Qt::QueuedConnection);
    return DestinationPtr(destination);
}

}  // namespace ToolLogging
