// Lines per second through LogStatement into a file destination (flushed per
// line) against a plain QFile loop that writes and flushes the same lines, in
// alternating rounds.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <cstdio>

#include "ToolLog/LogStatement.h"
#include "ToolLog/Logger.h"

using namespace ToolLogging;

namespace
{

constexpr int kLines = 200000;
constexpr int kRounds = 9;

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

// "min/median/max" with the given number of decimals.
QString spread(QVector<double> values, int decimals)
{
    std::sort(values.begin(), values.end());
    const int middle = values.size() / 2;
    const double median =
        values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return QStringLiteral("%1/%2/%3")
        .arg(values.first(), 0, 'f', decimals)
        .arg(median, 0, 'f', decimals)
        .arg(values.last(), 0, 'f', decimals);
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

    // Rounds alternate the two loops; each round's ratio compares neighbours.
    QVector<double> logRates;
    QVector<double> fileRates;
    QVector<double> ratios;
    for (int round = 0; round < kRounds; ++round)
    {
        const qint64 before = QFileInfo(logPath).size();
        logRates.append(logThroughStatements());

        // The plain loop writes exactly the lines the log just wrote.
        QFile written(logPath);
        if (!written.open(QIODevice::ReadOnly))
            return 1;
        written.seek(before);
        QList<QByteArray> lines;
        while (!written.atEnd())
            lines.append(written.readLine());
        fileRates.append(writeWithQFile(lines, dir.filePath(QStringLiteral("plain.log"))));
        ratios.append(logRates.last() / fileRates.last());
    }

    std::printf("lines per second, min/median/max of %d rounds of %d lines:\n", kRounds, kLines);
    std::printf("LogStatement -> FileDestination: %s\n", qPrintable(spread(logRates, 0)));
    std::printf("QFile write + flush:             %s\n", qPrintable(spread(fileRates, 0)));
    std::printf("ratio per round (goal >= 0.7):   %s\n", qPrintable(spread(ratios, 2)));
    return 0;
}
