#include "FileDestination.h"

#include <cstdio>

namespace ToolLogging
{

namespace
{

// Text mode ends a line in CR LF on Windows; the file's buffer then keeps the
// message and its line end together until the flush hands both to the system
// in one write.
constexpr QIODevice::OpenMode kOpenMode = QIODevice::WriteOnly | QIODevice::Text;

}  // namespace

FileDestination::FileDestination(const QString& filePath,
                                 const QSharedPointer<RotationStrategy>& rotationStrategy)
    : m_rotationStrategy(rotationStrategy)
{
    m_file.setFileName(filePath);
    if (!m_file.open(kOpenMode | m_rotationStrategy->openModeFlag()))
        std::fprintf(stderr, "ToolLog: could not open log file %s",
                     filePath.toLocal8Bit().constData());
    m_rotationStrategy->attachFile(&m_file);
}

void FileDestination::write(const QString& message, LogLevel)
{
    m_rotationStrategy->countMessage(message);
    if (m_rotationStrategy->needsRotation())
    {
        m_file.close();
        m_rotationStrategy->rotate();
        if (!m_file.open(kOpenMode | m_rotationStrategy->openModeFlag()))
            std::fprintf(stderr, "ToolLog: could not reopen log file %s",
                         m_file.fileName().toLocal8Bit().constData());
        m_rotationStrategy->attachFile(&m_file);
    }
    // A file that would not open loses the line; the complaint came when it failed.
    if (!m_file.isOpen())
        return;
    // The text and its line end go into the file's buffer one after the other
    // (appending to the encoded text would copy it again) and leave it in one
    // write at the flush.
    m_file.write(message.toUtf8());
    m_file.putChar('\n');
    m_file.flush();
}

bool FileDestination::isUsable()
{
    return m_file.isOpen();
}

}  // namespace ToolLogging
