#include "device/RemoteShell.h"

#include <QProcess>

#include "ChildOutput.h"
#include "MainCtrl.h"
#include "ProcessFactory.h"
#include "device/HostKeyPrompt.h"
#include "device/HostKeyStore.h"
#include "device/PuttyTools.h"

namespace
{

// Prompts such as passwd's "New password: " or su's "Password: ".
bool asksForPassword(QString text)
{
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text.endsWith(QLatin1String("password:")) || text.endsWith(QLatin1String("Password:"));
}

}  // namespace

RemoteShell::RemoteShell(MainCtrl& owner, const QString& address, const QString& password)
    : m_owner(owner), m_address(address), m_password(password)
{
}

RemoteShell::~RemoteShell()
{
    if (!m_process)
        return;
    // The end of a shell closed here is no news for anyone.
    m_process->disconnect(this);
    // Killed first: closing waits until everything queued for the shell's input
    // is written, which a stalled child would never take.
    m_process->kill();
    m_process->close();
}

void RemoteShell::start()
{
    if (m_process && m_state != ShellState::Ended)
        return;
    if (m_process)
        m_process->disconnect(this);
    m_passwordSent = false;
    m_fallbackSent = false;
    m_hostKeyPrompt = std::make_unique<HostKeyPrompt>(m_owner.hostKeys(), m_address);
    ProcessFactory& processes = m_owner.processFactory();
    m_process = QSharedPointer<QProcess>(processes.create(), &QObject::deleteLater);

    QProcess* process = m_process.data();
    connect(process, &QProcess::readyReadStandardOutput, this, &RemoteShell::readOutput);
    connect(process, &QProcess::readyReadStandardError, this, &RemoteShell::readError);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this] { apply(ShellEvent::Finished); });
    connect(process, &QProcess::errorOccurred, this,
            [this, process](QProcess::ProcessError error)
            {
                if (error != QProcess::FailedToStart)
                    return;
                emit failedToStart(process->errorString());
                apply(ShellEvent::Finished);
            });

    apply(ShellEvent::Started);
    // No password and no batch option on the command line: the prompts are
    // answered on the shell's input.
    processes.start(*process, kPlinkProgram,
                    m_owner.hostKeys().puttyArguments(m_address)
                        << QStringLiteral("root@%1").arg(m_address));
}

void RemoteShell::write(const QByteArray& bytes)
{
    if (m_process && !bytes.isEmpty())
        m_process->write(bytes);
}

ShellState RemoteShell::state() const
{
    return m_state;
}

bool RemoteShell::fallbackSent() const
{
    return m_fallbackSent;
}

QString RemoteShell::passwordPrompt(const QString& address)
{
    return QStringLiteral("root@%1's password: ").arg(address);
}

void RemoteShell::readOutput()
{
    const QString text = decodeUtf8UntilNul(m_process->readAllStandardOutput());
    // Only the whole chunk is the prompt; before the login nothing else
    // reaches this channel, so anything else means the shell is in.
    const bool prompt = text == passwordPrompt(m_address);
    const bool answered = prompt && answerPasswordPrompt();
    if (!prompt)
        apply(ShellEvent::LoggedIn);
    if (!answered && asksForPassword(text))
        emit passwordAsked();
    emit output(text);
}

void RemoteShell::readError()
{
    const QString text = decodeUtf8UntilNul(m_process->readAllStandardError());
    write(m_hostKeyPrompt->answer(text));
    if (HostKeyPrompt::isRefusal(text))
        emit hostKeyRefused();
    bool answered = false;
#ifndef Q_OS_WIN
    // Here plink asks for the password on its error channel, behind whatever
    // else it wrote there just before ("Using username", "Access denied").
    if (text.endsWith(passwordPrompt(m_address)))
        answered = answerPasswordPrompt();
#endif
    if (!answered && asksForPassword(text))
        emit passwordAsked();
    emit errorOutput(text);
}

bool RemoteShell::answerPasswordPrompt()
{
    if (!m_passwordSent)
    {
        write((m_password + QLatin1Char('\n')).toLatin1());
        m_passwordSent = true;
        return true;
    }
    // Without a fallback password a repeated prompt waits for the user.
    const QString fallback = m_owner.fallbackPassword();
    if (fallback.isEmpty())
        return false;
    write((fallback + QLatin1Char('\n')).toLatin1());
    m_fallbackSent = true;
    return true;
}

void RemoteShell::apply(ShellEvent event)
{
    const ShellState next = nextShellState(m_state, event);
    if (next == m_state)
        return;
    m_state = next;
    emit stateChanged(next);
}
