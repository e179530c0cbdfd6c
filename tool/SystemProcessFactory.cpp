#include "SystemProcessFactory.h"

#include <QDir>

#include "SessionProcess.h"

QProcess* SystemProcessFactory::create()
{
    auto* process = new SessionProcess;
    process->setWorkingDirectory(QDir::currentPath());
    return process;
}

void SystemProcessFactory::start(QProcess& process, const QString& program,
                                 const QStringList& arguments)
{
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments, QIODevice::ReadWrite);
}
