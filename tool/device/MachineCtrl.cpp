/*
 * Runs one device's tab: commands go out to its remote shell, and text comes back to its page.
 * start() builds the page, the shell and the settings copy and joins them by signals, so address
 * and password have to be set before it. Button actions pass through runCommand(), which demands a
 * connected shell, while typed lines go straight to writeToShell(). File copies run beside the
 * shell as separate processes: createTransferProcess() wires one up to answer its own prompts, and
 * startTransfer() launches it. Outcomes reach both the log and the console through report().
 */
#include "device/MachineCtrl.h"

#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QTime>

#include "ChildOutput.h"
#include "MainCtrl.h"
#include "ProcessFactory.h"
#include "ToolLog/LogStatement.h"
#include "device/BulkCommand.h"
#include "device/DeviceCommands.h"
#include "device/HostKeyPrompt.h"
#include "device/HostKeyStore.h"
#include "device/MachinePage.h"
#include "device/PuttyTools.h"
#include "device/RemoteShell.h"
#include "device/SettingsCopy.h"

namespace
{

const QString kRebootNotice = QStringLiteral("The system is going down for reboot NOW!");
const QString kPackageUploadDirectory = QStringLiteral("/tmp");
const QString kDeviceLogFiles = QStringLiteral("/var/log/tvx/*");
// Handed to a copy's finish handler when the copy client never ran.
constexpr int kTransferNotStarted = -1;

// "\n\n" goes first so that the blank line of "a\r\n\r\nb" survives.
QString normaliseLineBreaks(QString text)
{
    // Traced: "a\n\nb" becomes "a\nb", while "a\r\n\r\nb" holds no "\n\n" yet and ends as
    // "a\n\nb".
    text.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Comes last: run before the "\r\n" step, it would turn each "\r\n" into two line breaks.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace

MachineCtrl::MachineCtrl(MainCtrl* owner, QObject* parent) : QObject(parent), m_owner(owner) {}

// Defined here rather than in the header because the unique_ptr members need the complete types
// RemoteShell and SettingsCopy to delete them.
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
    // Null until start() has run.
    return m_page;
}

bool MachineCtrl::fallbackSent() const
{
    // Without a shell nothing has been sent, so loginPassword() then gives the password that was
    // set.
    return m_shell && m_shell->fallbackSent();
}

QString MachineCtrl::loginPassword() const
{
    return fallbackSent() ? fallbackPassword() : m_password;
}

ShellState MachineCtrl::shellState() const
{
    // Before start() there is no shell; reporting Connecting makes runCommand() refuse commands
    // until then.
    return m_shell ? m_shell->state() : ShellState::Connecting;
}

void MachineCtrl::start()
{
    // The page sits in the main window's tab widget; deleting it later, once
    // control is back in the event loop, takes its tab away.
    m_page = QSharedPointer<MachinePage>(new MachinePage, &QObject::deleteLater);
    // Needs an owner: the pointer is dereferenced here, while some other methods accept a null
    // one.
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
    // onInputMessage and onErrorMessage are signals of this class in spite of their names; the
    // page has slots of the same names.
    connect(this, &MachineCtrl::onInputMessage, page, &MachinePage::onInputMessage);
    connect(this, &MachineCtrl::onErrorMessage, page, &MachinePage::onErrorMessage);
    connect(this, &MachineCtrl::newSetting, page, &MachinePage::onNewSetting);
    connect(this, &MachineCtrl::settingsUploaded, page, &MachinePage::onSettingsUploaded);
    connect(this, &MachineCtrl::notice, page, &MachinePage::onNotice);

    m_settingsCopy = std::make_unique<SettingsCopy>(*this, *m_owner);
    // Signal joined to signal: what the settings copy announces goes on unchanged to the page
    // through the connections above.
    connect(m_settingsCopy.get(), &SettingsCopy::newSetting, this, &MachineCtrl::newSetting);
    connect(m_settingsCopy.get(), &SettingsCopy::uploaded, this, &MachineCtrl::settingsUploaded);

    connect(page, &MachinePage::reconnect, this, &MachineCtrl::onReconnect);
    connect(this, &MachineCtrl::shellStateChanged, page, &MachinePage::onShellStateChanged);

    RemoteShell* shell = m_shell.get();
    connect(shell, &RemoteShell::output, this, &MachineCtrl::processOutput);
    connect(shell, &RemoteShell::errorOutput, this, &MachineCtrl::processError);
    // Connected before onShellStateChanged, so the page has learned of the new state by the time
    // the console notice about an ended connection appears.
    connect(shell, &RemoteShell::stateChanged, this, &MachineCtrl::shellStateChanged);
    connect(shell, &RemoteShell::stateChanged, this, &MachineCtrl::onShellStateChanged);
    connect(shell, &RemoteShell::passwordAsked, page, &MachinePage::onPasswordAsked);
    connect(shell, &RemoteShell::hostKeyRefused, this, &MachineCtrl::reportRefusedHostKey);
    connect(shell, &RemoteShell::failedToStart, this, &MachineCtrl::onShellFailedToStart);
    // The page was not yet connected when the shell was created, so it is told the initial state
    // by hand.
    page->onShellStateChanged(m_shell->state());
    // Started last, so that whatever the shell signals from now on, a failed start included, finds
    // its receivers connected.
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
    runCommand("MachineCtrl::onUpdateFromInternet", DeviceCommands::updateFromInternet());
}

void MachineCtrl::onUpdateFromPackages()
{
    TOOLLOG(ToolLogging::LogLevel::Info) << "MachineCtrl::onUpdateFromPackages" << m_address;
    // The window has replaced the owner's list by the time this emit returns.
    emit onRequestUpdateFromPackages();
    // A null owner counts as no packages chosen.
    const QStringList packages = m_owner ? m_owner->packages() : QStringList();
    if (packages.isEmpty())
    {
        report(ToolLogging::LogLevel::Warn,
               tr("No packages chosen: add them on the General tab with \"Add package(s)\"."));
        return;
    }

    // Built before the copy starts and kept by the finish handler: choosing other packages during
    // the copy does not change what is installed.
    const QByteArray install = DeviceCommands::installPackages(packages);
    const QPointer<QProcess> copy = createTransferProcess(
        [this, install, packages](int exitCode)
        {
            // Covers a failed copy as well as one that never started (-1). Both have been reported
            // by createTransferProcess() already, and nothing may be installed from an incomplete
            // upload.
            if (exitCode != 0)
                return;
            report(ToolLogging::LogLevel::Info,
                   tr("Packages copied to %1 on %2; installing them.")
                       .arg(kPackageUploadDirectory, m_address));
            // The shell may have ended while the copy ran; runCommand() checks again and then says
            // that the command was not sent.
            runCommand("MachineCtrl: dpkg -i", install);
        },
        [this](const QString& text) { emit onInputMessage(text); });
    // One copy takes all packages, with the destination as the last argument: for two packages,
    // "a.deb", "b.deb", "root@device:/tmp".
    startTransfer(copy, QStringList(packages) << remotePath(kPackageUploadDirectory));
}

void MachineCtrl::onRestartSoftware()
{
    runCommand("MachineCtrl::onRestartSoftware", DeviceCommands::restartSoftware());
}

void MachineCtrl::onDownloadLogs()
{
    // Lives on the heap because open() below returns at once, long before a directory is chosen;
    // the delete-on-close attribute then disposes of it.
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
    const QString target = QDir::toNativeSeparators(directory);
    const QPointer<QProcess> copy = createTransferProcess(
        [this, target](int exitCode)
        {
            // Only success is told here, as createTransferProcess() reports a failure itself.
            if (exitCode == 0)
                report(ToolLogging::LogLevel::Info,
                       tr("Logs of %1 copied to %2.").arg(m_address, target));
        },
        [this](const QString& text) { emit onInputMessage(text); });
    startTransfer(copy, {remotePath(kDeviceLogFiles), target});
}

void MachineCtrl::onShowSettings()
{
    runCommand("MachineCtrl::onShowSettings", DeviceCommands::showSettings());
}

void MachineCtrl::onUserInput(QString input)
{
    // Not what was typed: it may be a password.
    TOOLLOG(ToolLogging::LogLevel::Info) << "MachineCtrl::onUserInput" << m_address;
    // Goes past runCommand() on purpose: a password typed at the login prompt has to reach a shell
    // that is not connected yet.
    writeToShell(DeviceCommands::userInput(input));
}

void MachineCtrl::onControlCharacter(QChar input)
{
    // Unlike a typed line, this is sent only while the shell is connected, and as a single byte
    // without a line end.
    runCommand("MachineCtrl::onControlCharacter", DeviceCommands::controlCharacter(input));
}

void MachineCtrl::onDownloadSettings()
{
    TOOLLOG(ToolLogging::LogLevel::Info) << "MachineCtrl::onDownloadSettings" << m_address;
    // The settings copy exists only after start(); this holds for loading and saving as well.
    m_settingsCopy->download();
}

BulkCommand* MachineCtrl::createBulkCommand(const QString& action, const QString& command,
                                            const QStringList& uploads)
{
    auto* bulkCommand = new BulkCommand(*this, *m_owner, action, command, uploads);
    // Joined straight to the console signal, so this output does not pass through processOutput()
    // and its search for the reboot notice.
    connect(bulkCommand, &BulkCommand::output, this, &MachineCtrl::onInputMessage);
    return bulkCommand;
}

void MachineCtrl::loadSettingsFile(const QString& path)
{
    m_settingsCopy->load(path);
}

void MachineCtrl::onSaveSettings(QMap<QString, QString> settings)
{
    TOOLLOG(ToolLogging::LogLevel::Info) << "MachineCtrl::onSaveSettings" << m_address;
    m_settingsCopy->save(settings);
}

void MachineCtrl::onClearCache()
{
    runCommand("MachineCtrl::onClearCache", DeviceCommands::clearCache());
}

void MachineCtrl::onUpdateTime()
{
    // The time of day on this computer's own clock, taken when the slot runs.
    runCommand("MachineCtrl::onUpdateTime", DeviceCommands::updateTime(QTime::currentTime()));
}

QString MachineCtrl::passwordPrompt() const
{
    return RemoteShell::passwordPrompt(m_address);
}

QString MachineCtrl::fallbackPassword() const
{
    return m_owner ? m_owner->fallbackPassword() : QString();
}

// The context object of each connection matters here. Those made with `this` end with the
// controller, so their lambdas never use a deleted one. Those made with `process` last as long as
// the copy itself and take care of its end.
QPointer<QProcess> MachineCtrl::createTransferProcess(TransferFinished onFinished,
                                                      TransferOutput onOutput)
{
    const QPointer<QProcess> process = m_owner->processFactory().create();
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process, onOutput]
            {
                // A piece of output is taken for the prompt only if it is the whole piece, line
                // breaks aside; everything else goes to onOutput, or is dropped if there is none.
                const QString text = decodeUtf8UntilNul(process->readAllStandardOutput());
                if (normaliseLineBreaks(text) == passwordPrompt())
                    answerTransferPrompt(process);
                else if (onOutput)
                    onOutput(text);
            });
    // Nothing of the error channel is shown: it carries only the copy
    // client's questions and complaints.
    const auto hostKeyPrompt = std::make_shared<HostKeyPrompt>(m_owner->hostKeys(), m_address);
    // The lambda shares ownership of the prompt object, so the question text gathered over several
    // reads lives as long as this connection and stays apart from that of other copies.
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process, hostKeyPrompt]
            {
                const QString text = decodeUtf8UntilNul(process->readAllStandardError());
                // Mostly writes nothing, because answer() returns an empty array until a question
                // is complete.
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
                // Connected ahead of onFinished, so the warning comes before anything that handler
                // reports.
                if (exitCode != 0)
                    report(ToolLogging::LogLevel::Warn, tr("A file copy with %1 failed (exit code %2).")
                                                            .arg(m_address)
                                                            .arg(exitCode));
            });
    if (onFinished)
    {
        // Connected only if a handler was given, as calling an empty std::function throws.
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                [onFinished](int exitCode) { onFinished(exitCode); });
    }
    connect(
        process, &QProcess::errorOccurred, this,
        [this, process, onFinished](QProcess::ProcessError error)
        {
            // finished() does not follow a failed start, so onFinished has to be called from here.
            // After a crash finished() does come, and acting on that error too would call
            // onFinished twice.
            if (error != QProcess::FailedToStart)
                return;
            report(ToolLogging::LogLevel::Warn, tr("The copy program for %1 could not be started: %2")
                                                    .arg(m_address, process->errorString()));
            if (onFinished)
                onFinished(kTransferNotStarted);
        });
    // A copy outlives a controller that goes before it finishes; it still has
    // to go away once it is done.
    // Nobody is left then to answer its questions: with its input closed, the
    // copy client gives up on a password prompt instead of waiting for ever,
    // while a copy already past the login runs to its end.
    connect(this, &QObject::destroyed, process, [process] { process->closeWriteChannel(); });
    // The process is its own context, which keeps this connection when the controller is gone.
    // Deletion is deferred because the process is still emitting the signal at this point.
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
            &QObject::deleteLater);
    connect(process, &QProcess::errorOccurred, process,
            [process](QProcess::ProcessError error)
            {
                // Without finished() after a failed start, the connection above would not delete
                // the process.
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
    // With "/home/me/tool" as working directory, "settings" and "a.json" give
    // "/home/me/tool/settings/a.json". Only the working directory's separators are converted; the
    // two arguments are joined as they are.
    const QChar separator = QDir::separator();
    return QDir::toNativeSeparators(QDir::currentPath()) + separator + directory + separator + file;
}

// The stored key is looked up at launch, not when the process was created. For a known device
// "-hostkey" and its fingerprint come before `arguments`; for a new one `arguments` stand alone,
// and the HostKeyPrompt answers the question that follows.
void MachineCtrl::startTransfer(QProcess* process, const QStringList& arguments)
{
    // Every path is an argument of its own: nothing passes through a shell.
    m_owner->processFactory().start(
        *process, kPscpProgram, m_owner->hostKeys().puttyArguments(m_address) + arguments);
}

void MachineCtrl::answerTransferPrompt(QProcess* process)
{
    // The password is picked when the prompt arrives, so a copy created before the shell sent the
    // fallback still answers with the fallback.
    process->write((loginPassword() + QLatin1Char('\n')).toLatin1());
}

void MachineCtrl::reportRefusedHostKey()
{
    // Serves the shell's signal and the file copies alike, since either can meet the changed key
    // first.
    report(ToolLogging::LogLevel::Warn,
           tr("The device at %1 offered a host key other than the one stored when the tool first "
              "met it, so the connection was refused. If the device was reinstalled, remove its "
              "line from %2 and connect again.")
               .arg(m_address, QDir::toNativeSeparators(m_owner->hostKeys().path())));
}

void MachineCtrl::report(ToolLogging::LogLevel level, const QString& line)
{
    TOOLLOG(level) << "MachineCtrl:" << m_address << line;
    emit notice(line);
}

void MachineCtrl::runCommand(const char* action, const QByteArray& command)
{
    // Buttons wait for the login; the actions for all devices reach every tab.
    if (shellState() != ShellState::Connected)
    {
        report(ToolLogging::LogLevel::Warn,
               tr("%1 is not connected; the command was not sent.").arg(m_address));
        // The command is dropped, not queued: it does not run once the shell connects.
        return;
    }
    // Logs the action's label, not the bytes sent.
    TOOLLOG(ToolLogging::LogLevel::Info) << action << m_address;
    writeToShell(command);
}

void MachineCtrl::writeToShell(const QByteArray& bytes)
{
    // Before start() there is no shell, and the bytes are dropped.
    if (m_shell)
        m_shell->write(bytes);
}

void MachineCtrl::onShellFailedToStart(const QString& reason)
{
    // Without this the tab would just stay empty: no output, no end.
    report(ToolLogging::LogLevel::Warn,
           tr("The remote shell for %1 could not be started: %2").arg(m_address, reason));
}

void MachineCtrl::onReconnect()
{
    // The RemoteShell object stays the same, so the connections made in start() still hold and
    // must not be made again. Needs start() to have run.
    m_shell->start();
}

void MachineCtrl::onShellStateChanged(ShellState state)
{
    // The tab stays, but the technician should know that it is dead.
    if (state == ShellState::Ended)
        report(ToolLogging::LogLevel::Info, tr("The connection to %1 has ended.").arg(m_address));
}
