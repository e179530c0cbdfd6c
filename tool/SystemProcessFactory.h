#pragma once

#include "ProcessFactory.h"

// Real child processes, each in a session of its own and working in the
// tool's current working directory.
class SystemProcessFactory : public ProcessFactory
{
public:
    QProcess* create() override;
    void start(QProcess& process, const QString& program, const QStringList& arguments) override;
};
