#pragma once

#include <QFile>
#include <QSharedPointer>

#include "Destination.h"
#include "RotationStrategy.h"

namespace ToolLogging
{

// A UTF-8 text file, flushed after every line so that nothing is lost when
// the tool ends abruptly. Lines are encoded once and written straight to the
// file (in text mode, so a line ends in CR LF on Windows).
class FileDestination : public Destination
{
public:
    FileDestination(const QString& filePath,
                    const QSharedPointer<RotationStrategy>& rotationStrategy);

    void write(const QString& message, LogLevel level) override;
    bool isUsable() override;

private:
    QFile m_file;
    QSharedPointer<RotationStrategy> m_rotationStrategy;
};

}  // namespace ToolLogging
