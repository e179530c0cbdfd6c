// Lines per second through LogStatement into a file destination (flushed per
// line) against a plain QFile loop that writes and flushes the same lines.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <cstdio>

#include "ToolLog/LogStatement.h"
#include "ToolLog/Logger.h"

using namespace ToolLogging;

namespace
{

constexpr int kLines = 200000;
constexpr int kRounds = 5;

double logThroughStatements()
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kLines; ++i)
        TOOLLOG(LogLevel::Debug) << "MainCtrl::scanNetwork" << QStringLiteral("192.168.1.0/24")
                                 << i;
    return kLines * 1000.0 / qMax<qint64>(1, timer.elapsed());
}

double writeWithQFile(const QList<QByteArray>& lines, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return 0;
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& line : lines)
    {
        file.write(line);
        file.flush();
    }
    return lines.size() * 1000.0 / qMax<qint64>(1, timer.elapsed());
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    const QString logPath = dir.filePath(QStringLiteral("bench.log"));
    Logger::instance().setLevel(LogLevel::Debug);
    // Rotation on with room for every line, so the size counting is measured too.
    Logger::instance().addDestination(createFileDestination(logPath, true, qint64(1) << 40, 5));

    double bestLog = 0;
    double bestFile = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        const qint64 before = QFileInfo(logPath).size();
        bestLog = qMax(bestLog, logThroughStatements());

        // The plain loop writes exactly the lines the log just wrote.
        QFile written(logPath);
        if (!written.open(QIODevice::ReadOnly))
            return 1;
        written.seek(before);
        QList<QByteArray> lines;
        while (!written.atEnd())
            lines.append(written.readLine());
        bestFile = qMax(bestFile, writeWithQFile(lines, dir.filePath(QStringLiteral("plain.log"))));
    }

    std::printf("LogStatement -> FileDestination: %10.0f lines/s\n", bestLog);
    std::printf("QFile write + flush:             %10.0f lines/s\n", bestFile);
    std::printf("ratio (goal >= 0.7):             %10.2f\n", bestLog / bestFile);
    return 0;
}
