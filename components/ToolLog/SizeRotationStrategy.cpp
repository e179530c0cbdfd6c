#include "SizeRotationStrategy.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace ToolLogging
{

namespace
{

void reportFailure(const char* what, const QString& name)
{
    std::fprintf(stderr, "%s%s", what, name.toLocal8Bit().constData());
}

void reportFailure(const char* what, const QString& from, const QString& to)
{
    std::fprintf(stderr, "%s%s to %s", what, from.toLocal8Bit().constData(),
                 to.toLocal8Bit().constData());
}

// The UTF-8 size without encoding the message: every line is counted, and the
// destination encodes it once more for writing anyway. It walks the UTF-16 code
// units directly: a log line is mostly ASCII, and this runs for every line.
qint64 utf8Length(const QString& text)
{
    const ushort* unit = text.utf16();
    const ushort* const end = unit + text.size();
    qint64 length = 0;
    while (unit != end)
    {
        const ushort code = *unit++;
        if (code < 0x80)
        {
            length += 1;
        }
        else if (code < 0x800)
        {
            length += 2;
        }
        else if (QChar::isHighSurrogate(code) && unit != end && QChar::isLowSurrogate(*unit))
        {
            length += 4;
            ++unit;
        }
        else if (QChar::isSurrogate(code))
        {
            length += 1;  // a lone surrogate is written as '?'
        }
        else
        {
            length += 3;
        }
    }
    return length;
}

}  // namespace

void SizeRotationStrategy::setMaximumSizeInBytes(qint64 size)
{
    m_maxSizeInBytes = size;
}

void SizeRotationStrategy::setBackupCount(int backups)
{
    m_backupsCount = std::min(backups, kMaxBackupCount);
}

void SizeRotationStrategy::attachFile(QFile* file)
{
    m_fileName = file->fileName();
    m_currentSizeInBytes = file->size();
}

void SizeRotationStrategy::countMessage(const QString& message)
{
    m_currentSizeInBytes += utf8Length(message);
}

bool SizeRotationStrategy::needsRotation()
{
    return m_currentSizeInBytes > m_maxSizeInBytes;
}

void SizeRotationStrategy::rotate()
{
    if (m_backupsCount <= 0)
    {
        if (!QFile::remove(m_fileName))
            reportFailure("ToolLog: backup delete failed ", m_fileName);
        return;
    }

    // Shift only the unbroken run of backups from 1 upward; a backup after a gap
    // is left where it is.
    int last = 0;
    for (int i = 1; i <= m_backupsCount && QFile::exists(backupName(i)); ++i)
        last = std::min(i, m_backupsCount - 1);

    for (int i = last; i >= 1; --i)
    {
        const QString from = backupName(i);
        const QString to = backupName(i + 1);
        QFile::remove(to);
        if (!QFile::rename(from, to))
            reportFailure("ToolLog: could not rename backup ", from, to);
    }

    const QString newest = backupName(1);
    if (QFile::exists(newest))
        QFile::remove(newest);
    if (!QFile::rename(m_fileName, newest))
        reportFailure("ToolLog: could not rename log ", m_fileName, newest);
}

QIODevice::OpenModeFlag SizeRotationStrategy::openModeFlag()
{
    return QIODevice::Append;
}

QString SizeRotationStrategy::backupName(int number) const
{
    return m_fileName + QStringLiteral(".%1").arg(number);
}

}  // namespace ToolLogging
