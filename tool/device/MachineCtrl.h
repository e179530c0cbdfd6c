#pragma once

#include <QChar>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <memory>

#include "ToolLog/LogLevel.h"
#include "device/ShellState.h"

class BulkCommand;
class MachinePage;
class MainCtrl;
class QProcess;
class RemoteShell;
class SettingsCopy;

// The controller of one device: its tab page and its RemoteShell, which logs
// in and keeps the shell's state. Page actions become lines written to the
// shell; what the shell prints goes to the page's console. It announces the
// device's reboot with restart() and reconnects an ended shell on request.
class MachineCtrl : public QObject
{
    Q_OBJECT
public:
    MachineCtrl(MainCtrl* owner, QObject* parent);
    ~MachineCtrl() override;

    void setAddress(const QString& address);
    void setPassword(const QString& password);
    QString address() const;
    QString password() const;
    QSharedPointer<MachinePage> page() const;
    // Whether the fallback password has been answered to the shell's prompt:
    // the credential that file copies answer with.
    bool fallbackSent() const;
    // The password that file copies and bulk commands answer: the one the
    // shell got in with.
    QString loginPassword() const;
    ShellState shellState() const;

    // Creates the page and starts the remote shell.
    void start();

    // Handlers of the shell's output and error channels.
    void processOutput(const QString& text);
    void processError(const QString& text);

    using TransferFinished = std::function<void(int exitCode)>;
    using TransferOutput = std::function<void(const QString& text)>;
    // A file copy process, not started yet, that answers the password prompt
    // and the first-contact host-key question and deletes itself when done.
    // `onFinished` gets the exit code; a copy that cannot be started counts
    // as failed. Output other than the prompt goes to `onOutput`.
    QPointer<QProcess> createTransferProcess(TransferFinished onFinished = {},
                                             TransferOutput onOutput = {});
    // "root@address:path", the copy client's name for a file on the device.
    QString remotePath(const QString& path) const;
    // Starts a copy made by createTransferProcess with `arguments`.
    void startTransfer(QProcess* process, const QStringList& arguments);
    // `file` in `directory` below the working directory, with native separators.
    static QString localPath(const QString& directory, const QString& file);
    // Tells the technician in the console, and debug.log with the address,
    // what an action came to.
    void report(ToolLogging::LogLevel level, const QString& line);
    // This device's part of an action for all devices, not started yet; it
    // belongs to this controller and its output goes to the console.
    BulkCommand* createBulkCommand(const QString& action, const QString& command,
                                   const QStringList& uploads);
    // Reads a downloaded settings file and offers its editable members.
    void loadSettingsFile(const QString& path);

public slots:
    void onUpdateFromInternet();
    void onUpdateFromPackages();
    void onRestartSoftware();
    void onDownloadLogs();
    void onShowSettings();
    void onUserInput(QString input);
    void onControlCharacter(QChar input);
    void onDownloadSettings();
    void onSaveSettings(QMap<QString, QString> settings);
    void onClearCache();
    void onUpdateTime();
    // Starts a new shell in place of one that has ended.
    void onReconnect();

signals:
    void onInputMessage(QString message);
    void onErrorMessage(QString message);
    void newSetting(QString key, QString value);
    void settingsUploaded();
    void onRequestUpdateFromPackages();
    void restart();
    void shellStateChanged(ShellState state);
    // A line of the tool's own for the console.
    void notice(QString line);

private:
    QString passwordPrompt() const;
    QString fallbackPassword() const;
    void writeToShell(const QByteArray& bytes);
    // Writes one of the actions' commands if the shell is connected; says so if not.
    void runCommand(const char* action, const QByteArray& command);
    void onShellStateChanged(ShellState state);
    void onShellFailedToStart(const QString& reason);
    void answerTransferPrompt(QProcess* process);
    void downloadLogsTo(const QString& directory);
    void reportRefusedHostKey();

    MainCtrl* m_owner;
    QString m_address;
    QString m_password;
    QSharedPointer<MachinePage> m_page;
    std::unique_ptr<RemoteShell> m_shell;
    std::unique_ptr<SettingsCopy> m_settingsCopy;
};
