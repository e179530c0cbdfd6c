/*
 * Creates child processes and spaces out their starts with a zero-interval, single-shot timer. An
 * active timer means the current turn has had its start, so further ones queue; each timeout
 * starts one queued process and arms the timer again until the queue is empty.
 */
#include "SystemProcessFactory.h"

#include <QDir>

#include "SessionProcess.h"

namespace
{

void startNow(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments, QIODevice::ReadWrite);
}

}  // namespace

SystemProcessFactory::SystemProcessFactory()
{
    m_nextTurn.setSingleShot(true);
    m_nextTurn.setInterval(0);
    QObject::connect(&m_nextTurn, &QTimer::timeout, [this] { startNext(); });
}

QProcess* SystemProcessFactory::create()
{
    auto* process = new SessionProcess;
    process->setWorkingDirectory(QDir::currentPath());
    return process;
}

void SystemProcessFactory::start(QProcess& process, const QString& program,
                                 const QStringList& arguments)
{
    if (m_pending.isEmpty() && !m_nextTurn.isActive())
    {
        startNow(process, program, arguments);
        m_nextTurn.start();
        return;
    }
    m_pending.enqueue({&process, program, arguments});
    if (!m_nextTurn.isActive())
        m_nextTurn.start();
}

void SystemProcessFactory::startNext()
{
    // Entries whose process was deleted are dropped without using up the turn, so the first live
    // one behind them starts now. With none left the timer stays off, and the next start() runs at
    // once.
    while (!m_pending.isEmpty())
    {
        const PendingStart next = m_pending.dequeue();
        if (next.process)
        {
            startNow(*next.process, next.program, next.arguments);
            // This turn is used: the next start, queued or new, waits for another.
            m_nextTurn.start();
            return;
        }
    }
}
