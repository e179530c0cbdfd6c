#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The host keys of the devices the tool has met, one fingerprint per address,
// kept in a file of the tool's own. PuTTY's cache cannot serve: every plink
// that accepts a key rewrites it whole, so plinks that meet their devices at
// the same moment overwrite each other's keys, and a lost key is met "for the
// first time" again at the next connect.
//
// Every change re-reads the file under a lock file and replaces it through a
// temporary file: a key stored by another tool at the same time is kept, and a
// tool that dies while writing leaves the previous file whole.
class HostKeyStore
{
public:
    explicit HostKeyStore(const QString& path);

    QString path() const;
    // The stored fingerprint ("SHA256:...") of `address`, or an empty string.
    QString fingerprint(const QString& address) const;
    // Stores the key of a device met for the first time. A device that has a
    // key already keeps it: false when `fingerprint` differs from it, or when
    // the key could not be written.
    bool remember(const QString& address, const QString& fingerprint);
    // PuTTY's arguments that make it accept only the stored key of `address`
    // (none for a device not met yet, which PuTTY then asks about).
    QStringList puttyArguments(const QString& address) const;

private:
    QMap<QString, QString> read() const;
    bool write(const QMap<QString, QString>& keys) const;

    QString m_path;
};
