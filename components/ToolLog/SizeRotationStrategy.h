#pragma once

#include <QString>

#include "RotationStrategy.h"

namespace ToolLogging
{

// Rotates once the counted size passes the maximum: the log becomes backup 1
// ("<name>.1", the newest), older backups move up by one, at most 10 are kept.
class SizeRotationStrategy : public RotationStrategy
{
public:
    static constexpr int kMaxBackupCount = 10;

    void setMaximumSizeInBytes(qint64 size);
    void setBackupCount(int backups);

    void attachFile(QFile* file) override;
    void countMessage(const QString& message) override;
    bool needsRotation() override;
    void rotate() override;
    QIODevice::OpenModeFlag openModeFlag() override;

private:
    QString backupName(int number) const;

    qint64 m_currentSizeInBytes = 0;
    qint64 m_maxSizeInBytes = 0;
    QString m_fileName;
    int m_backupsCount = 0;
};

}  // namespace ToolLogging
