#include "SessionProcess.h"

#include <QCoreApplication>

#include "ToolLog/LogStatement.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/prctl.h>
#endif
#ifdef Q_OS_WIN
#include "KillOnCloseJob.h"
#endif

SessionProcess::SessionProcess(QObject* parent)
    : QProcess(parent), m_toolProcessId(QCoreApplication::applicationPid())
{
#ifdef Q_OS_WIN
    // The child may run a moment outside the job; PuTTY's tools start no
    // children of their own in that moment.
    connect(this, &QProcess::started, this,
            [this]
            {
                if (!KillOnCloseJob::assign(static_cast<unsigned long>(processId())))
                {
                    TOOLLOG(ToolLogging::LogLevel::Warn)
                        << "SessionProcess: child" << processId()
                        << "does not end with the tool: it is in no job";
                }
            });
#endif
}

void SessionProcess::setupChildProcess()
{
    // Runs in the forked child, before the program starts.
#ifdef Q_OS_UNIX
    ::setsid();
#endif
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The tool may have died between the fork and the line above.
    if (::getppid() != static_cast<pid_t>(m_toolProcessId))
        ::_exit(1);
#endif
}
