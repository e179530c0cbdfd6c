/*
 * Keeps pairs of address and fingerprint in a text file and turns a pair into PuTTY's arguments.
 * Nothing is cached, and lookups take no lock, since a write replaces the file as a whole. Only
 * remember() locks, because it reads, adds and writes back as one step. A write builds the file
 * from the parsed pairs, so lines that read() skips do not survive it.
 */
#include "device/HostKeyStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

#include "ToolLog/LogStatement.h"

namespace
{

// Another tool holds the lock for a millisecond or so per key: QLockFile's
// own waiting doubles its pauses up to seconds, so the store polls itself.
constexpr int kLockTimeoutMs = 2000;
constexpr int kLockPollMs = 2;
const QByteArray kFileHeader =
    "# Host keys of the devices tvx_helper has met: an address and its key's fingerprint per line.\n"
    "# A device that was reinstalled has a new key: remove its line to accept the new one.\n";

// PuTTY's SHA-256 fingerprint: the hash in base64 without padding.
const QRegularExpression& fingerprintPattern()
{
    // The 32 bytes of a SHA-256 hash make 44 base64 characters, the last being the "=" that is
    // left off: hence 43.
    static const QRegularExpression pattern(QStringLiteral("^SHA256:[A-Za-z0-9+/]{43}$"));
    return pattern;
}

}  // namespace

HostKeyStore::HostKeyStore(const QString& path) : m_path(path) {}

QString HostKeyStore::path() const
{
    return m_path;
}

QString HostKeyStore::fingerprint(const QString& address) const
{
    // Read each time: another tool may have met the device since.
    return read().value(address);
}

bool HostKeyStore::remember(const QString& address, const QString& fingerprint)
{
    // A space in the address would make three fields of its line, which read() skips.
    if (!fingerprintPattern().match(fingerprint).hasMatch() || address.contains(QLatin1Char(' ')))
        return false;
    // The lock file lies in the same directory, so this has to exist before locking.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QLockFile lock(m_path + QStringLiteral(".lock"));
    QDeadlineTimer deadline(kLockTimeoutMs);
    // tryLock(0) returns at once, so with 2 ms pauses in 2000 ms there are at most about 1000
    // tries. The lock is released by its destructor on every way out.
    while (!lock.tryLock(0) && !deadline.hasExpired())
        QThread::msleep(kLockPollMs);
    if (!lock.isLocked())
    {
        TOOLLOG(ToolLogging::LogLevel::Warn)
            << "HostKeyStore: the key of" << address << "was not stored:" << m_path << "is locked";
        return false;
    }
    // Read only once the lock is held, or a key added by another tool during the wait would be
    // overwritten.
    QMap<QString, QString> keys = read();
    const QString stored = keys.value(address);
    if (!stored.isEmpty())
        return stored == fingerprint;
    keys.insert(address, fingerprint);
    return write(keys);
}

QStringList HostKeyStore::puttyArguments(const QString& address) const
{
    const QString key = fingerprint(address);
    if (key.isEmpty())
        return {};
    return {QStringLiteral("-hostkey"), key};
}

QMap<QString, QString> HostKeyStore::read() const
{
    QMap<QString, QString> keys;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    while (!file.atEnd())
    {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A blank line has no fields and is skipped. Of two lines for one address the later one
        // wins.
        if (fields.size() == 2 && fingerprintPattern().match(fields.at(1)).hasMatch())
            keys.insert(fields.at(0), fields.at(1));
    }
    return keys;
}

bool HostKeyStore::write(const QMap<QString, QString>& keys) const
{
    QSaveFile file(m_path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text))
    {
        file.write(kFileHeader);
        for (auto key = keys.cbegin(); key != keys.cend(); ++key)
            file.write((key.key() + QLatin1Char(' ') + key.value() + QLatin1Char('\n')).toUtf8());
        // commit() also fails if an earlier write() did, so those need no checks of their own.
        if (file.commit())
            return true;
    }
    TOOLLOG(ToolLogging::LogLevel::Warn)
        << "HostKeyStore: the host keys could not be written to" << m_path << file.errorString();
    return false;
}
