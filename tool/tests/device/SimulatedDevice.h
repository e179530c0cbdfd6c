#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// One simulated device (simdevice.sh) for an end-to-end test: an OpenSSH
// server on a loopback address with root login by password. The device goes
// down with this object, and by itself if the test process dies.
class SimulatedDevice
{
public:
    // A loopback address that no other test process picks at the same time:
    // 127.x.y.z, x.y made of this process's id and z of `index` (0 to 253).
    static QString loopbackAddress(int index);

    SimulatedDevice(const QString& address, const QString& password);
    ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    // Starts the device; on failure `error` says why.
    bool up(QString* error);
    void down();

    QString address() const;
    // What the stub commands were asked, one "command line<TAB>directory" per call.
    QStringList commands() const;
    // The path under which this machine sees the device's file `devicePath`.
    QString hostPath(const QString& devicePath) const;
    // Appends lines to the device's /var/log/tvx/tvx.log.
    bool appendToLog(const QStringList& lines);
    // Makes the stub `command` (dpkg, apt-get, ...) fail with exit code 1
    // after printing `complaint` to its error output.
    bool refuse(const QString& command, const QString& complaint);
    // The fingerprint of the device's host key as PuTTY shows it ("SHA256:...").
    // Each up() makes a new key.
    QString hostKeyFingerprint() const;

private:
    bool run(const QStringList& arguments, QString* output, const QByteArray& input = {});

    QString m_address;
    QString m_password;
    QTemporaryDir m_state;
    QString m_root;
    bool m_up = false;
};
