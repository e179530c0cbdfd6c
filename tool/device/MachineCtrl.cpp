#include "device/MachineCtrl.h"

#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QTime>

#include "ChildOutput.h"
#include "MainCtrl.h"
#include "ProcessFactory.h"
#include "ToolLog/LogStatement.h"
#include "device/DeviceCommands.h"
#include "device/HostKeyPrompt.h"
#include "device/HostKeyStore.h"
#include "device/MachinePage.h"
#include "device/PuttyTools.h"
#include "device/RemoteShell.h"
#include "settings/TVXSettings.h"

namespace
{

const QString kRebootNotice = QStringLiteral("The system is going down for reboot NOW!");
const QString kPackageUploadDirectory = QStringLiteral("/tmp");
const QString kDeviceLogFiles = QStringLiteral("/var/log/tvx/*");
const QString kDeviceSettingsFile = QStringLiteral("/etc/tvx_config.json");
const QString kLocalSettingsDirectory = QStringLiteral("settings");
const QString kLocalSettingsFile = QStringLiteral("settings.json");
const QString kEditableSettingMarker = QStringLiteral("tvx.server");
// Handed to a copy's finish handler when the copy client never ran.
constexpr int kTransferNotStarted = -1;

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

MachineCtrl::~MachineCtrl() = default;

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
    return m_shell && m_shell->fallbackSent();
}

ShellState MachineCtrl::shellState() const
{
    return m_shell ? m_shell->state() : ShellState::Connecting;
}

void MachineCtrl::start()
{
    // The page sits in the main window's tab widget; deleting it later, once
    // control is back in the event loop, takes its tab away.
    m_page = QSharedPointer<MachinePage>(new MachinePage, &QObject::deleteLater);
    m_shell = std::make_unique<RemoteShell>(*m_owner, m_address, m_password);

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

    connect(page, &MachinePage::reconnect, this, &MachineCtrl::onReconnect);
    connect(this, &MachineCtrl::shellStateChanged, page, &MachinePage::onShellStateChanged);

    RemoteShell* shell = m_shell.get();
    connect(shell, &RemoteShell::output, this, &MachineCtrl::processOutput);
    connect(shell, &RemoteShell::errorOutput, this, &MachineCtrl::processError);
    connect(shell, &RemoteShell::stateChanged, this, &MachineCtrl::shellStateChanged);
    connect(shell, &RemoteShell::stateChanged, this, &MachineCtrl::onShellStateChanged);
    connect(shell, &RemoteShell::passwordAsked, page, &MachinePage::onPasswordAsked);
    connect(shell, &RemoteShell::hostKeyRefused, this, &MachineCtrl::reportRefusedHostKey);
    connect(shell, &RemoteShell::failedToStart, this, &MachineCtrl::onShellFailedToStart);
    page->onShellStateChanged(m_shell->state());
    m_shell->start();
}

void MachineCtrl::processOutput(const QString& text)
{
    if (text.contains(kRebootNotice))
        emit restart();

    // The prompt is shown too; the device does not echo the password.
    emit onInputMessage(text);
}

void MachineCtrl::processError(const QString& text)
{
    TOOLLOG(ToolLogging::LogLevel::Trace) << "MachineCtrl::processError:" << text;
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
    // The window has replaced the owner's list by the time this emit returns.
    emit onRequestUpdateFromPackages();
    const QStringList packages = m_owner ? m_owner->packages() : QStringList();
    if (packages.isEmpty())
        return;

    const QByteArray install = DeviceCommands::installPackages(packages);
    const QPointer<QProcess> copy = createTransferProcess(
        [this, install](int exitCode)
        {
            if (exitCode == 0)
                writeToShell(install);
        },
        [this](const QString& text) { emit onInputMessage(text); });
    startTransfer(copy, QStringList(packages) << remotePath(kPackageUploadDirectory));
}

void MachineCtrl::onRestartSoftware()
{
    writeToShell(DeviceCommands::restartSoftware());
}

void MachineCtrl::onDownloadLogs()
{
    auto* chooser = new QFileDialog(nullptr, tr("Select Directory"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    // A cancelled chooser copies nothing: there is no destination to copy to.
    connect(chooser, &QFileDialog::fileSelected, this, &MachineCtrl::downloadLogsTo);
    chooser->open();
}

void MachineCtrl::downloadLogsTo(const QString& directory)
{
    // The copy client expands the wildcard on the device.
    const QPointer<QProcess> copy =
        createTransferProcess({}, [this](const QString& text) { emit onInputMessage(text); });
    startTransfer(copy, {remotePath(kDeviceLogFiles), QDir::toNativeSeparators(directory)});
}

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

void MachineCtrl::onDownloadSettings()
{
    // A second press while the download runs starts no second one: the rows
    // of the running one go into the editor that the page has just emptied.
    if (m_settingsDownload)
        return;
    m_settings.reset();
    if (m_owner->settingsFileInUse())
    {
        emit onErrorMessage(
            tr("\nAnother copy of device settings is still running; press Change "
               "settings again when it has finished.\n"));
        return;
    }
    const QString file = localPath(kLocalSettingsDirectory, kLocalSettingsFile);
    QDir::current().mkdir(kLocalSettingsDirectory);
    const QPointer<QProcess> copy = createTransferProcess(
        [this, file](int exitCode)
        {
            m_settingsDownload.clear();
            if (exitCode == 0)
                loadSettingsFile(file);
        });
    m_settingsDownload = copy;
    m_owner->useSettingsFile(copy);
    startTransfer(copy, {remotePath(kDeviceSettingsFile), file});
}

void MachineCtrl::loadSettingsFile(const QString& path)
{
    auto settings = std::make_unique<TVXSettings>(path);
    if (!settings->isLoaded())
    {
        TOOLLOG(ToolLogging::LogLevel::Warn)
            << "MachineCtrl::loadSettingsFile: no JSON object in" << path;
        emit onErrorMessage(
            tr("\nThe settings file of %1 is not readable; it cannot be edited.\n").arg(m_address));
        return;
    }
    m_settings = std::move(settings);
    const QStringList keys = m_settings->keys();
    for (const QString& key : keys)
    {
        const QJsonValue value = m_settings->value(key);
        if (key.contains(kEditableSettingMarker) && value.isString())
            emit newSetting(key, value.toString());
    }
}

void MachineCtrl::onSaveSettings(QMap<QString, QString> settings)
{
    // Nothing was downloaded to write back: the editor just closes.
    if (!m_settings)
    {
        emit settingsUploaded();
        return;
    }
    // The editor stays open with its edits for another try.
    if (m_owner->settingsFileInUse())
    {
        emit onErrorMessage(
            tr("\nAnother copy of device settings is still running; press Save "
               "again when it has finished.\n"));
        return;
    }
    for (auto setting = settings.cbegin(); setting != settings.cend(); ++setting)
        m_settings->setStringValue(setting.key(), setting.value());
    if (!m_settings->save())
    {
        TOOLLOG(ToolLogging::LogLevel::Warn)
            << "MachineCtrl::onSaveSettings: the local copy could not be written";
        emit onErrorMessage(
            tr("\nThe settings of %1 could not be written locally; nothing was uploaded.\n")
                .arg(m_address));
        emit settingsUploaded();
        return;
    }
    // The service reads the new file when it is restarted.
    const QPointer<QProcess> copy = createTransferProcess([this](int) { emit settingsUploaded(); });
    m_owner->useSettingsFile(copy);
    startTransfer(copy, {localPath(kLocalSettingsDirectory, kLocalSettingsFile),
                         remotePath(kDeviceSettingsFile)});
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
    return RemoteShell::passwordPrompt(m_address);
}

QString MachineCtrl::fallbackPassword() const
{
    return m_owner ? m_owner->fallbackPassword() : QString();
}

QPointer<QProcess> MachineCtrl::createTransferProcess(TransferFinished onFinished,
                                                      TransferOutput onOutput)
{
    const QPointer<QProcess> process = m_owner->processFactory().create();
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process, onOutput]
            {
                const QString text = decodeUtf8UntilNul(process->readAllStandardOutput());
                if (normaliseLineBreaks(text) == passwordPrompt())
                    answerTransferPrompt(process);
                else if (onOutput)
                    onOutput(text);
            });
    // Nothing of the error channel is shown: it carries only the copy
    // client's questions and complaints.
    const auto hostKeyPrompt = std::make_shared<HostKeyPrompt>(m_owner->hostKeys(), m_address);
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process, hostKeyPrompt]
            {
                const QString text = decodeUtf8UntilNul(process->readAllStandardError());
                process->write(hostKeyPrompt->answer(text));
                if (HostKeyPrompt::isRefusal(text))
                    reportRefusedHostKey();
#ifndef Q_OS_WIN
                // Here the copy client asks for the password on its error channel.
                if (text.endsWith(passwordPrompt()))
                    answerTransferPrompt(process);
#endif
            });
    // Its complaints stay hidden, but a failure must not pass for success:
    // a failed settings upload closes the editor just as a good one does.
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode)
            {
                if (exitCode != 0)
                {
                    emit onErrorMessage(tr("\nA file copy with %1 failed (exit code %2).\n")
                                            .arg(m_address)
                                            .arg(exitCode));
                }
            });
    if (onFinished)
    {
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                [onFinished](int exitCode) { onFinished(exitCode); });
    }
    connect(
        process, &QProcess::errorOccurred, this,
        [this, process, onFinished](QProcess::ProcessError error)
        {
            if (error != QProcess::FailedToStart)
                return;
            TOOLLOG(ToolLogging::LogLevel::Warn)
                << "MachineCtrl: the copy client for" << m_address
                << "could not be started:" << process->errorString();
            emit onErrorMessage(
                tr("\nThe copy program could not be started: %1\n").arg(process->errorString()));
            if (onFinished)
                onFinished(kTransferNotStarted);
        });
    // A copy outlives a controller that goes before it finishes; it still has
    // to go away once it is done.
    // Nobody is left then to answer its questions: with its input closed, the
    // copy client gives up on a password prompt instead of waiting for ever,
    // while a copy already past the login runs to its end.
    connect(this, &QObject::destroyed, process, [process] { process->closeWriteChannel(); });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
            &QObject::deleteLater);
    connect(process, &QProcess::errorOccurred, process,
            [process](QProcess::ProcessError error)
            {
                if (error == QProcess::FailedToStart)
                    process->deleteLater();
            });
    return process;
}

QString MachineCtrl::remotePath(const QString& path) const
{
    return QStringLiteral("root@%1:%2").arg(m_address, path);
}

QString MachineCtrl::localPath(const QString& directory, const QString& file)
{
    const QChar separator = QDir::separator();
    return QDir::toNativeSeparators(QDir::currentPath()) + separator + directory + separator + file;
}

void MachineCtrl::startTransfer(QProcess* process, const QStringList& arguments)
{
    // Every path is an argument of its own: nothing passes through a shell.
    m_owner->processFactory().start(
        *process, kPscpProgram, m_owner->hostKeys().puttyArguments(m_address) + arguments);
}

void MachineCtrl::answerTransferPrompt(QProcess* process)
{
    // A copy answers with whichever password the shell got in with.
    const QString password = fallbackSent() ? fallbackPassword() : m_password;
    process->write((password + QLatin1Char('\n')).toLatin1());
}

void MachineCtrl::reportRefusedHostKey()
{
    TOOLLOG(ToolLogging::LogLevel::Warn)
        << "MachineCtrl:" << m_address << "offered a host key other than the stored one; refused";
    emit onErrorMessage(tr("\nThe device at %1 offered a host key other than the one stored when the "
                           "tool first met it, so the connection was refused. If the device was "
                           "reinstalled, remove its line from %2 and connect again.\n")
                            .arg(m_address, QDir::toNativeSeparators(m_owner->hostKeys().path())));
}

void MachineCtrl::writeToShell(const QByteArray& bytes)
{
    if (m_shell)
        m_shell->write(bytes);
}

void MachineCtrl::onShellFailedToStart(const QString& reason)
{
    // Without this the tab would just stay empty: no output, no end.
    TOOLLOG(ToolLogging::LogLevel::Warn) << "MachineCtrl: the remote shell for" << m_address
                                         << "could not be started:" << reason;
    emit onErrorMessage(
        tr("\nThe remote shell for %1 could not be started: %2\n").arg(m_address, reason));
}

void MachineCtrl::onReconnect()
{
    m_shell->start();
}

void MachineCtrl::onShellStateChanged(ShellState state)
{
    // The tab stays, but the technician should know that it is dead.
    if (state == ShellState::Ended)
        emit onInputMessage(tr("\nThe connection to %1 has ended.\n").arg(m_address));
}
