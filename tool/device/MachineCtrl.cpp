#include "device/MachineCtrl.h"

#include <QProcess>
#include <QTime>

#include "ChildOutput.h"
#include "MainCtrl.h"
#include "ProcessFactory.h"
#include "ToolLog/LogStatement.h"
#include "device/DeviceCommands.h"
#include "device/MachinePage.h"
#include "device/PuttyTools.h"

namespace
{

const QString kRebootNotice = QStringLiteral("The system is going down for reboot NOW!");
const QString kHostKeyQuestion = QStringLiteral("Store key in cache?");

// "\n\n" goes first so that the blank line of "a\r\n\r\nb" survives.
QString normaliseLineBreaks(QString text)
{
    text.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace

MachineCtrl::MachineCtrl(MainCtrl* owner, QObject* parent) : QObject(parent), m_owner(owner) {}

MachineCtrl::~MachineCtrl()
{
    if (!m_shell)
        return;
    // The end of a shell closed here is no news for the console.
    m_shell->disconnect(this);
    // Killed first: closing waits until everything queued for the shell's input
    // is written, which a stalled child would never take.
    m_shell->kill();
    m_shell->close();
}

void MachineCtrl::setAddress(const QString& address)
{
    m_address = address;
}

void MachineCtrl::setPassword(const QString& password)
{
    m_password = password;
}

QString MachineCtrl::address() const
{
    return m_address;
}

QString MachineCtrl::password() const
{
    return m_password;
}

QSharedPointer<MachinePage> MachineCtrl::page() const
{
    return m_page;
}

bool MachineCtrl::fallbackSent() const
{
    return m_fallbackSent;
}

void MachineCtrl::start()
{
    // The page sits in the main window's tab widget; deleting it later, once
    // control is back in the event loop, takes its tab away.
    m_page = QSharedPointer<MachinePage>(new MachinePage, &QObject::deleteLater);
    ProcessFactory& processes = m_owner->processFactory();
    m_shell = QSharedPointer<QProcess>(processes.create(), &QObject::deleteLater);

    MachinePage* page = m_page.data();
    connect(page, &MachinePage::updateFromInternet, this, &MachineCtrl::onUpdateFromInternet);
    connect(page, &MachinePage::updateFromPackages, this, &MachineCtrl::onUpdateFromPackages);
    connect(page, &MachinePage::restartSoftware, this, &MachineCtrl::onRestartSoftware);
    connect(page, &MachinePage::downloadLogs, this, &MachineCtrl::onDownloadLogs);
    connect(page, &MachinePage::showSettings, this, &MachineCtrl::onShowSettings);
    connect(page, &MachinePage::userInput, this, &MachineCtrl::onUserInput);
    connect(page, &MachinePage::controlCharacter, this, &MachineCtrl::onControlCharacter);
    connect(page, &MachinePage::downloadSettings, this, &MachineCtrl::onDownloadSettings);
    connect(page, &MachinePage::saveSettings, this, &MachineCtrl::onSaveSettings);
    connect(page, &MachinePage::clearCache, this, &MachineCtrl::onClearCache);
    connect(page, &MachinePage::updateTime, this, &MachineCtrl::onUpdateTime);
    connect(this, &MachineCtrl::onInputMessage, page, &MachinePage::onInputMessage);
    connect(this, &MachineCtrl::onErrorMessage, page, &MachinePage::onErrorMessage);
    connect(this, &MachineCtrl::newSetting, page, &MachinePage::onNewSetting);
    connect(this, &MachineCtrl::settingsUploaded, page, &MachinePage::onSettingsUploaded);

    QProcess* shell = m_shell.data();
    connect(shell, &QProcess::readyReadStandardOutput, this,
            [this] { processOutput(decodeUtf8UntilNul(m_shell->readAllStandardOutput())); });
    connect(shell, &QProcess::readyReadStandardError, this,
            [this] { processError(decodeUtf8UntilNul(m_shell->readAllStandardError())); });
    connect(shell, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &MachineCtrl::onShellFinished);

    // No password and no batch option on the command line: the prompts are
    // answered on the shell's input.
    processes.start(*shell, kPlinkProgram, {QStringLiteral("root@%1").arg(m_address)});
}

void MachineCtrl::processOutput(const QString& text)
{
    if (text == passwordPrompt())
        answerPasswordPrompt();
    else if (text.contains(kRebootNotice))
        emit restart();

    // The prompt is shown too; the device does not echo the password.
    emit onInputMessage(normaliseLineBreaks(text));
}

void MachineCtrl::processError(const QString& text)
{
    TOOLLOG(ToolLogging::LogLevel::Trace) << "MachineCtrl::processError:" << text;
    if (text.contains(kHostKeyQuestion))
        writeToShell(QByteArrayLiteral("y\n"));
#ifndef Q_OS_WIN
    // Here plink asks for the password on its error channel, behind whatever
    // else it wrote there just before ("Using username", "Access denied").
    if (text.endsWith(passwordPrompt()))
        answerPasswordPrompt();
#endif
    emit onErrorMessage(text);
}

void MachineCtrl::onUpdateFromInternet()
{
    TOOLLOG(ToolLogging::LogLevel::Info) << "MachineCtrl::onUpdateFromInternet";
    writeToShell(DeviceCommands::updateFromInternet());
}

void MachineCtrl::onUpdateFromPackages()
{
    TOOLLOG(ToolLogging::LogLevel::Info) << "MachineCtrl::onUpdateFromPackages";
    emit onRequestUpdateFromPackages();
}

void MachineCtrl::onRestartSoftware()
{
    writeToShell(DeviceCommands::restartSoftware());
}

void MachineCtrl::onDownloadLogs() {}

void MachineCtrl::onShowSettings()
{
    writeToShell(DeviceCommands::showSettings());
}

void MachineCtrl::onUserInput(QString input)
{
    writeToShell(DeviceCommands::userInput(input));
}

void MachineCtrl::onControlCharacter(QChar input)
{
    writeToShell(DeviceCommands::controlCharacter(input));
}

void MachineCtrl::onDownloadSettings() {}

void MachineCtrl::onSaveSettings(QMap<QString, QString> settings)
{
    Q_UNUSED(settings);
}

void MachineCtrl::onClearCache()
{
    writeToShell(DeviceCommands::clearCache());
}

void MachineCtrl::onUpdateTime()
{
    writeToShell(DeviceCommands::updateTime(QTime::currentTime()));
}

QString MachineCtrl::passwordPrompt() const
{
    return QStringLiteral("root@%1's password: ").arg(m_address);
}

QString MachineCtrl::fallbackPassword() const
{
    return m_owner ? m_owner->fallbackPassword() : QString();
}

void MachineCtrl::answerPasswordPrompt()
{
    if (!m_passwordSent)
    {
        writeToShell((m_password + QLatin1Char('\n')).toLatin1());
        m_passwordSent = true;
        return;
    }
    // Without a fallback password a repeated prompt waits for the user.
    const QString fallback = fallbackPassword();
    if (fallback.isEmpty())
        return;
    writeToShell((fallback + QLatin1Char('\n')).toLatin1());
    m_fallbackSent = true;
}

void MachineCtrl::writeToShell(const QByteArray& bytes)
{
    // Nothing is checked or awaited: a shell that has ended loses the bytes.
    if (m_shell)
        m_shell->write(bytes);
}

void MachineCtrl::onShellFinished()
{
    // The tab stays, but the technician should know that it is dead.
    emit onInputMessage(tr("\nThe connection to %1 has ended.\n").arg(m_address));
}
