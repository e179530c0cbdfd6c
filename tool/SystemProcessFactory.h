#pragma once

#include <QPointer>
#include <QQueue>
#include <QStringList>
#include <QTimer>

#include "ProcessFactory.h"

// Real child processes, each in a session of its own and working in the
// tool's current working directory.
//
// They start one per turn of the event loop: a start forks the tool, which
// costs more the more memory the tool holds (10 ms at 300 MB on the
// development machine, far more on a loaded one), and two hundred devices
// connected or updated in one go froze the window for 18 to 23 seconds. The
// first start of a turn runs at once; the others wait for turns of their own,
// in order, and a process deleted before its turn is not started.
class SystemProcessFactory : public ProcessFactory
{
public:
    SystemProcessFactory();

    QProcess* create() override;
    void start(QProcess& process, const QString& program, const QStringList& arguments) override;

private:
    struct PendingStart
    {
        QPointer<QProcess> process;
        QString program;
        QStringList arguments;
    };

    void startNext();

    QQueue<PendingStart> m_pending;
    // Runs once the event loop has had a turn since the last start.
    QTimer m_nextTurn;
};
