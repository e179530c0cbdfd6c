#pragma once

#include <QProcess>

// A child process of the tool. It runs in a session of its own: PuTTY's tools
// ask for passwords and host keys on the controlling terminal when they find
// one and then ignore their standard input; without a terminal they ask on
// their pipes, where the tool answers. And it ends with the tool, however the
// tool ends (a signal, a crash, the display gone): an orphaned plink would
// keep a root shell open on its device for ever.
class SessionProcess : public QProcess
{
    Q_OBJECT
public:
    explicit SessionProcess(QObject* parent = nullptr);

protected:
    void setupChildProcess() override;

private:
    qint64 m_toolProcessId;
};
