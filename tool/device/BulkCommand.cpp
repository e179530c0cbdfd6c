/*
 * Carries one action to one device and turns what happens there into a series of states. start()
 * goes to run(), by way of upload() when there are files to copy, and run() launches plink with
 * its signals bound to this object. What the two read handlers gather, the last line printed and a
 * fatal message, is used by onFinished() to word the outcome. Every state passes through set(),
 * which announces it and, for a final one, also reports it and schedules the object's deletion.
 */
#include "device/BulkCommand.h"

#include <QProcess>

#include "ChildOutput.h"
#include "MainCtrl.h"
#include "ProcessFactory.h"
#include "ToolLog/LogStatement.h"
#include "device/HostKeyPrompt.h"
#include "device/HostKeyStore.h"
#include "device/MachineCtrl.h"
#include "device/PuttyTools.h"
#include "device/RemoteShell.h"

namespace
{

const QString kUploadDirectory = QStringLiteral("/tmp");
// How PuTTY's tools begin the message with which they give up a connection.
const QString kFatalError = QStringLiteral("FATAL ERROR: ");
// A copy's exit code when the copy client never ran.
constexpr int kNotStarted = -1;

}  // namespace

BulkCommand::BulkCommand(MachineCtrl& machine, MainCtrl& owner, const QString& action,
                         const QString& command, const QStringList& uploads)
    : QObject(&machine),
      m_machine(machine),
      m_owner(owner),
      m_address(machine.address()),
      m_action(action),
      m_command(command),
      m_uploads(uploads)
{
}

BulkCommand::~BulkCommand()
{
    // Null when run() was never reached, and again once the process has deleted itself, since
    // QPointer clears itself.
    if (!m_process)
        return;
    // Cuts only the connections to this object. The one from finished to the process's own
    // deleteLater stays, so a running plink still frees itself at its end.
    m_process->disconnect(this);
    // Still waiting for its start: it need not start at all.
    if (m_process->state() == QProcess::NotRunning)
    {
        // A process that never starts never emits finished, so nothing else would delete it.
        m_process->deleteLater();
        return;
    }
    // A command under way runs to its end on the device (an upgrade broken
    // off halfway would be worse); nobody is left to answer a password.
    m_process->closeWriteChannel();
}

QString BulkCommand::address() const
{
    return m_address;
}

BulkResult BulkCommand::result() const
{
    return m_result;
}

void BulkCommand::start()
{
    if (m_machine.shellState() != ShellState::Connected)
    {
        set(BulkResult::State::Failed, tr("not connected"));
        return;
    }
    if (m_uploads.isEmpty())
        run();
    else
        upload();
}

void BulkCommand::upload()
{
    set(BulkResult::State::Running, tr("copying packages"));
    const QPointer<QProcess> copy = m_machine.createTransferProcess(
        [this](int exitCode)
        {
            if (exitCode == 0)
                run();
            else if (exitCode == kNotStarted)
                set(BulkResult::State::Failed, tr("the copy could not be started"));
            else
                set(BulkResult::State::Failed, tr("copy refused (exit code %1)").arg(exitCode));
        });
    // The sources come first and the target directory last; the list is copied because m_uploads
    // is const.
    m_machine.startTransfer(copy, QStringList(m_uploads) << m_machine.remotePath(kUploadDirectory));
}

void BulkCommand::run()
{
    set(BulkResult::State::Running, tr("running"));
    // Must exist before plink starts, as readError() uses it on every chunk.
    m_hostKeyPrompt = std::make_unique<HostKeyPrompt>(m_owner.hostKeys(), m_address);
    m_process = m_owner.processFactory().create();
    connect(m_process, &QProcess::readyReadStandardOutput, this, &BulkCommand::readOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, &BulkCommand::readError);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus status)
            { onFinished(exitCode, status == QProcess::CrashExit); });
    connect(m_process, &QProcess::errorOccurred, this,
            [this](QProcess::ProcessError error)
            {
                // Other errors are left alone: a crash also emits finished, which onFinished()
                // handles, but a failed start does not.
                if (error == QProcess::FailedToStart)
                {
                    set(BulkResult::State::Failed,
                        tr("plink could not be started: %1").arg(m_process->errorString()));
                    m_process->deleteLater();
                }
            });
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), m_process,
            &QObject::deleteLater);
    TOOLLOG(ToolLogging::LogLevel::Info) << "BulkCommand:" << m_address << m_command;
    m_owner.processFactory().start(*m_process, kPlinkProgram,
                                   m_owner.hostKeys().puttyArguments(m_address)
                                       << QStringLiteral("root@%1").arg(m_address) << m_command);
}

void BulkCommand::readOutput()
{
    const QString text = decodeUtf8UntilNul(m_process->readAllStandardOutput());
#ifdef Q_OS_WIN
    // There the prompt comes on the output channel.
    if (text == RemoteShell::passwordPrompt(m_address))
    {
        answerPasswordPrompt();
        return;
    }
#endif
    // Only for the result's text: "a\nb\n" leaves "b", and a blank chunk keeps the earlier line.
    // The console gets the chunk unchanged.
    const QStringList lines = text.trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!lines.isEmpty())
        m_lastOutputLine = lines.last().trimmed();
    emit output(text);
}

void BulkCommand::readError()
{
    const QString text = decodeUtf8UntilNul(m_process->readAllStandardError());
    // Comes before the password check, because answering the password closes the input and no
    // later answer could be written.
    m_process->write(m_hostKeyPrompt->answer(text));
    // The prompt may follow other text in the same chunk, so only the end is compared.
    if (text.endsWith(RemoteShell::passwordPrompt(m_address)))
    {
        answerPasswordPrompt();
        return;
    }
    const int fatal = text.indexOf(kFatalError);
    // "FATAL ERROR: Network error" is kept as "Network error"; a later message replaces an earlier
    // one.
    if (fatal >= 0)
        m_fatalError = text.mid(fatal + kFatalError.size()).trimmed();
    else if (m_loggedIn && !text.trimmed().isEmpty())
    {
        // The command's own complaints: what its failure says.
        m_lastOutputLine = text.trimmed().section(QLatin1Char('\n'), -1).trimmed();
        emit output(text);
    }
}

void BulkCommand::answerPasswordPrompt()
{
    // The password the shell got in with; asked again, it was refused, and
    // with the input closed plink gives up.
    m_process->write((m_machine.loginPassword() + QLatin1Char('\n')).toLatin1());
    // QProcess closes the channel only after the pending password has been written.
    m_process->closeWriteChannel();
    m_loggedIn = true;
}

void BulkCommand::onFinished(int exitCode, bool crashed)
{
    // The order matters: after a crash the exit code means nothing, and a fatal message outranks
    // any exit code, even 0.
    if (crashed)
        set(BulkResult::State::Failed, tr("connection lost: plink ended abnormally"));
    else if (!m_fatalError.isEmpty())
        set(BulkResult::State::Failed, tr("connection lost: %1").arg(m_fatalError));
    else if (exitCode == 0)
        set(BulkResult::State::Succeeded, tr("exit code 0"));
    else if (m_lastOutputLine.isEmpty())
        set(BulkResult::State::Failed, tr("exit code %1").arg(exitCode));
    else
        set(BulkResult::State::Failed, tr("exit code %1: %2").arg(exitCode).arg(m_lastOutputLine));
}

void BulkCommand::set(BulkResult::State state, const QString& text)
{
    // Stored before the signal, so a slot that calls result() sees the new state.
    m_result = {state, text};
    if (state != BulkResult::State::Running)
    {
        const bool succeeded = state == BulkResult::State::Succeeded;
        m_machine.report(succeeded ? ToolLogging::LogLevel::Info : ToolLogging::LogLevel::Warn,
                         tr("%1 on %2: %3.").arg(m_action, m_address, text));
        // The results keep what it says; a tab updated again and again does
        // not collect its old commands.
        deleteLater();
    }
    // Still valid after deleteLater(), which waits for the event loop.
    emit changed(m_result);
}
