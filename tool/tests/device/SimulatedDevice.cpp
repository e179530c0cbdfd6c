/*
 * Drives one simulated device by running a bash script with a subcommand and the device's
 * temporary state directory. up() must succeed first: it starts the device and learns the
 * directory under which the device's files appear on this machine, which hostPath() and refuse()
 * build upon. The command log and the public host key are read straight from the state directory,
 * without the script.
 */
#include "SimulatedDevice.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace
{

constexpr int kScriptTimeoutMs = 30000;
constexpr quint32 kPidBits = 16;
// Keeps the last part of the address between 1 and 254.
constexpr int kMaxIndex = 253;

}  // namespace

QString SimulatedDevice::loopbackAddress(int index)
{
    // Two test processes meet only if their ids are equal in the low 16 bits.
    const quint32 pid = static_cast<quint32>(QCoreApplication::applicationPid()) & ((1u << kPidBits) - 1);
    return QStringLiteral("127.%1.%2.%3")
        .arg((pid >> 8) & 0xffu)
        .arg(pid & 0xffu)
        .arg(1 + qBound(0, index, kMaxIndex));
}

SimulatedDevice::SimulatedDevice(const QString& address, const QString& password)
    : m_address(address), m_password(password)
{
}

SimulatedDevice::~SimulatedDevice()
{
    down();
}

bool SimulatedDevice::up(QString* error)
{
    if (!m_state.isValid())
    {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    QString output;
    // The password goes to the script's input, never onto a command line.
    if (!run({QStringLiteral("up"), m_state.path(), m_address}, &output,
             m_password.toUtf8() + '\n'))
    {
        *error = output;
        return false;
    }
    // Set before the root directory is asked for, so that down() still stops the device if that
    // second call fails.
    m_up = true;
    if (!run({QStringLiteral("root"), m_state.path()}, &output))
    {
        *error = output;
        return false;
    }
    // The script's output ends in a line break, which would otherwise end up in the middle of
    // every host path.
    m_root = output.trimmed();
    return true;
}

void SimulatedDevice::down()
{
    if (!m_up)
        return;
    QString output;
    run({QStringLiteral("down"), m_state.path()}, &output);
    m_up = false;
}

QString SimulatedDevice::address() const
{
    return m_address;
}

QStringList SimulatedDevice::commands() const
{
    QFile log(m_state.filePath(QStringLiteral("commands.log")));
    // A log that cannot be opened, such as one not yet created, reads as no commands.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString SimulatedDevice::hostPath(const QString& devicePath) const
{
    return m_root + devicePath;
}

bool SimulatedDevice::appendToLog(const QStringList& lines)
{
    QString output;
    return run(QStringList{QStringLiteral("log"), m_state.path()} + lines, &output);
}

bool SimulatedDevice::refuse(const QString& command, const QString& complaint)
{
    QFile refusal(hostPath(QStringLiteral("/etc/simdevice/refuse-") + command));
    return refusal.open(QIODevice::WriteOnly) && refusal.write(complaint.toUtf8() + '\n') > 0;
}

QString SimulatedDevice::hostKeyFingerprint() const
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"),
                  m_state.filePath(QStringLiteral("ssh/ssh_host_ed25519_key.pub"))});
    // Also false when ssh-keygen could not be started; the caller then gets an empty fingerprint.
    if (!keygen.waitForFinished(kScriptTimeoutMs) || keygen.exitCode() != 0)
        return {};
    // "256 SHA256:... comment (ED25519)"
    return QString::fromUtf8(keygen.readAllStandardOutput()).section(QLatin1Char(' '), 1, 1);
}

bool SimulatedDevice::run(const QStringList& arguments, QString* output, const QByteArray& input)
{
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SIMDEVICE_OWNER_PID"),
                       QString::number(QCoreApplication::applicationPid()));
    script.setProcessEnvironment(environment);
    // Error text joins the normal output, so that up() can hand it on as the reason of a failure.
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"), QStringList{QStringLiteral(TVX_SIMDEVICE_SCRIPT)} + arguments);
    script.write(input);
    // Ends the script's input, so a read beyond `input` meets the end of the file and does not
    // wait.
    script.closeWriteChannel();
    const bool finished = script.waitForFinished(kScriptTimeoutMs);
    *output = QString::fromUtf8(script.readAll());
    return finished && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}
