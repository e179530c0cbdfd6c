#pragma once

#include <QList>
#include <QPointer>
#include <QProcess>

#include <cstring>

#include "ProcessFactory.h"

// A process that runs nothing: it keeps what the tool writes to it and lets
// the test play the child's output, error text and exit.
class FakeProcess : public QProcess
{
public:
    QByteArray written;

    void sendOutput(const QByteArray& bytes) { play(StandardOutput, bytes, "readyReadStandardOutput"); }
    void sendError(const QByteArray& bytes) { play(StandardError, bytes, "readyReadStandardError"); }
    void finish(int exitCode) { emit finished(exitCode, QProcess::NormalExit); }
    void failToStart(const QString& reason)
    {
        setErrorString(reason);
        emit errorOccurred(QProcess::FailedToStart);
    }
    void open() { setOpenMode(QIODevice::ReadWrite); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        QByteArray& pending = readChannel() == StandardOutput ? m_output : m_error;
        const qint64 size = qMin<qint64>(maxSize, pending.size());
        std::memcpy(data, pending.constData(), static_cast<size_t>(size));
        pending.remove(0, static_cast<int>(size));
        return size;
    }

    qint64 writeData(const char* data, qint64 size) override
    {
        written.append(data, static_cast<int>(size));
        emit bytesWritten(size);
        return size;
    }

private:
    void play(ProcessChannel channel, const QByteArray& bytes, const char* readySignal)
    {
        (channel == StandardOutput ? m_output : m_error).append(bytes);
        // The ready signals are QProcess's own; the meta-object still emits them.
        QMetaObject::invokeMethod(this, readySignal, Qt::DirectConnection);
    }

    QByteArray m_output;
    QByteArray m_error;
};

// Hands out fake processes and remembers what each was started with.
class FakeProcessFactory : public ProcessFactory
{
public:
    struct Start
    {
        QString program;
        QStringList arguments;
        QPointer<FakeProcess> process;
    };

    QList<Start> starts;

    QProcess* create() override { return new FakeProcess; }

    void start(QProcess& process, const QString& program, const QStringList& arguments) override
    {
        auto& fake = static_cast<FakeProcess&>(process);
        fake.open();
        starts.append({program, arguments, &fake});
    }
};
