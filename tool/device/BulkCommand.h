#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

#include "device/BulkResult.h"

class HostKeyPrompt;
class MachineCtrl;
class MainCtrl;
class QProcess;

// One device's part of an action for all devices ("Update all machines from
// Internet", "... from packages"): optionally a copy of packages to the
// device's /tmp, then one command line run by a plink of its own, beside the
// device's shell, not typed into it. A log followed in the shell cannot take
// the command for its input, nor a Ctrl+C throw it away; a shell busy with
// something else does not hold it back; and the plink's exit code is the
// command's, so the result is known, not guessed from what the shell prints.
// The command's input is closed once the login is done: a command that asks
// a question fails instead of waiting for ever.
class BulkCommand : public QObject
{
    Q_OBJECT
public:
    // Belongs to `machine` (a Qt child) and deletes itself once it has its
    // result. `uploads` are copied first when not empty.
    BulkCommand(MachineCtrl& machine, MainCtrl& owner, const QString& action, const QString& command,
                const QStringList& uploads);
    ~BulkCommand() override;

    QString address() const;
    BulkResult result() const;
    // A device whose shell is not connected gets "not connected" at once.
    void start();

signals:
    void changed(BulkResult result);
    // What the command prints, for the device's console.
    void output(QString text);

private:
    void upload();
    void run();
    void readOutput();
    void readError();
    void answerPasswordPrompt();
    void onFinished(int exitCode, bool crashed);
    void set(BulkResult::State state, const QString& text);

    MachineCtrl& m_machine;
    MainCtrl& m_owner;
    const QString m_address;
    const QString m_action;
    const QString m_command;
    const QStringList m_uploads;
    BulkResult m_result;
    QPointer<QProcess> m_process;
    std::unique_ptr<HostKeyPrompt> m_hostKeyPrompt;
    // PuTTY's last fatal complaint: how the connection was lost.
    QString m_fatalError;
    QString m_lastOutputLine;
    // Before the login the error channel carries PuTTY's own questions.
    bool m_loggedIn = false;
};
