#pragma once

#include <QProcess>

// A child process started in a session of its own. PuTTY's tools ask for
// passwords and host keys on the controlling terminal when they find one and
// then ignore their standard input; without a terminal they ask on their pipes,
// where the tool answers.
class SessionProcess : public QProcess
{
    Q_OBJECT
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override;
};
