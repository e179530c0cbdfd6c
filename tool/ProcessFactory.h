#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// Where the tool's child processes come from. The tool itself uses real
// processes; tests hand in processes that never leave the machine.
class ProcessFactory
{
public:
    virtual ~ProcessFactory() = default;

    // A new process object without a Qt parent, not started yet; the caller
    // owns it and connects its handlers before starting it.
    virtual QProcess* create() = 0;
    // Starts the program opened for reading and writing, output and error on
    // separate channels.
    virtual void start(QProcess& process, const QString& program, const QStringList& arguments) = 0;
};
