// The tool against a fleet of simulated devices (simdevice.sh fleet-up), as a
// technician drives it: Connect, "Show real time logs" on every tab while
// each device's log grows (first a burst that fills every console, then two
// phases at the given rate), then "Update all machines from Internet". It
// prints how long the GUI thread stalls (the gaps between the ticks of a
// 10 ms timer), the process's memory, the time until every shell is logged
// in and the time until every device has its result. Needs root (the
// devices' namespaces) and putty-tools.
//
//   fleet_bench [DEVICES [SECONDS_PER_PHASE [LINES_PER_SECOND]]]   (50, 60, 20)

#include <QAbstractItemModel>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "BulkResultsModel.h"
#include "BulkResultsWindow.h"
#include "MainWindow.h"
#include "MemoryPasswordStore.h"
#include "OpenFileLimit.h"
#include "ProcessMemory.h"
#include "SystemProcessFactory.h"
#include "device/ConsoleHistory.h"
#include "device/HostKeyStore.h"
#include "device/ShellState.h"

#include <unistd.h>

namespace
{

constexpr int kTickMs = 10;
constexpr int kPollMs = 20;
constexpr int kConnectTimeoutMs = 300000;
constexpr int kResultsTimeoutMs = 300000;
const QString kPassword = QStringLiteral("bench-Pw5");
const QString kBurstEnd = QStringLiteral("end of the burst");
constexpr int kBurstEndSearchLines = 200;

// The gaps between the ticks of a timer on the GUI thread: a tick that
// comes late is the time the thread was busy with something else.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this,
                [this]
                {
                    m_gapsMs.push_back(m_sinceTick.nsecsElapsed() / 1e6);
                    m_sinceTick.start();
                });
    }

    void start()
    {
        m_gapsMs.clear();
        m_sinceTick.start();
        m_timer.start();
    }

    void print(const char* phase)
    {
        m_timer.stop();
        if (m_gapsMs.empty())
            return;
        std::sort(m_gapsMs.begin(), m_gapsMs.end());
        const auto at = [this](double share)
        { return m_gapsMs.at(std::min(m_gapsMs.size() - 1, static_cast<size_t>(share * m_gapsMs.size()))); };
        std::printf("  GUI thread, %-28s ticks %6zu  gap median %6.1f ms  p99 %7.1f ms  max %7.1f ms\n",
                    phase, m_gapsMs.size(), at(0.5), at(0.99), m_gapsMs.back());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    std::vector<double> m_gapsMs;
};

// Runs the event loop until `done` holds (checked every kPollMs) or the time is up.
bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop,
                     [&] {
                         if (done() || elapsed.elapsed() > timeoutMs)
                             loop.quit();
                     });
    poll.start(kPollMs);
    if (!done())
        loop.exec();
    return done();
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename T>
T* child(QObject* parent, const char* name)
{
    T* object = parent->findChild<T*>(QLatin1String(name));
    if (!object)
        qFatal("no %s", name);
    return object;
}

bool runScript(const QStringList& arguments, QString* output)
{
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The devices go down by themselves should the benchmark die.
    environment.insert(QStringLiteral("SIMDEVICE_OWNER_PID"), QString::number(QCoreApplication::applicationPid()));
    script.setProcessEnvironment(environment);
    script.start(QStringLiteral("bash"), QStringList{QStringLiteral(TVX_SIMDEVICE_SCRIPT)} + arguments);
    script.write((kPassword + QLatin1Char('\n')).toUtf8());
    script.closeWriteChannel();
    script.waitForFinished(kConnectTimeoutMs);
    *output = QString::fromUtf8(script.readAllStandardOutput() + script.readAllStandardError());
    return script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

// Where this machine sees every device's service log.
std::vector<QString> deviceLogs(const QString& fleetDir, int devices)
{
    std::vector<QString> logs;
    for (int device = 1; device <= devices; ++device)
    {
        QProcess root;
        root.start(QStringLiteral("bash"), {QStringLiteral(TVX_SIMDEVICE_SCRIPT), QStringLiteral("root"),
                                            QStringLiteral("%1/%2").arg(fleetDir).arg(device)});
        root.waitForFinished();
        logs.push_back(QString::fromUtf8(root.readAllStandardOutput()).trimmed() +
                       QStringLiteral("/var/log/tvx/tvx.log"));
    }
    return logs;
}

// Appends to every device's service log as many lines as a console keeps,
// and a last line that says the burst is over.
bool appendBurst(const std::vector<QString>& logs)
{
    QByteArray burst;
    for (int line = 0; line < ConsoleHistory::kMaxLines; ++line)
    {
        burst += QStringLiteral("2026-01-01T00:00:00 tvx2[412]: burst line %1 replayed from the camera "
                                "buffer, queue depth 64/64, latency 99.9 ms\n")
                     .arg(line, 5, 10, QLatin1Char('0'))
                     .toLatin1();
    }
    burst += kBurstEnd.toLatin1() + '\n';
    for (const QString& path : logs)
    {
        QFile log(path);
        if (!log.open(QIODevice::Append) || log.write(burst) != burst.size())
        {
            std::fprintf(stderr, "cannot append to %s\n", qPrintable(path));
            return false;
        }
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

}  // namespace

int main(int argc, char* argv[])
{
    const OpenFileLimit openFiles = raiseOpenFileLimit();
    // Each figure as soon as it is known, also into a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int devices = arguments.value(1, QStringLiteral("50")).toInt();
    const int phaseMs = arguments.value(2, QStringLiteral("60")).toInt() * 1000;
    const int linesPerSecond = arguments.value(3, QStringLiteral("20")).toInt();
    if (::geteuid() != 0 || devices < 1 || devices > 1000 || phaseMs <= 0 || linesPerSecond < 1)
    {
        std::fprintf(stderr, "usage (as root): fleet_bench [DEVICES [SECONDS_PER_PHASE [LINES_PER_SECOND]]]\n");
        return 2;
    }

    QTemporaryDir home, workingDir, fleetDir;
    qputenv("HOME", QFile::encodeName(home.path()));
    QDir::setCurrent(workingDir.path());
    const quint32 pid = static_cast<quint32>(QCoreApplication::applicationPid());
    const QString firstAddress = QStringLiteral("127.%1.%2.1").arg((pid >> 8) & 0xffu).arg(pid & 0xffu);

    std::printf("fleet_bench: %d devices, logs growing %d lines a second each, phases of %d s; "
                "open-file limit %lld\n",
                devices, linesPerSecond, phaseMs / 1000, openFiles.after);
    QElapsedTimer clock;
    clock.start();
    QString output;
    if (!runScript({QStringLiteral("fleet-up"), fleetDir.path(), firstAddress, QString::number(devices),
                    QString::number(linesPerSecond)},
                   &output))
    {
        std::fprintf(stderr, "the fleet did not come up:\n%s\n", qPrintable(output));
        return 1;
    }
    const QStringList addresses = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    std::printf("  fleet up in %.1f s\n", clock.elapsed() / 1000.0);

    MemoryPasswordStore passwords;
    SystemProcessFactory processes;
    HostKeyStore hostKeys(workingDir.filePath(QStringLiteral("hostkeys")));
    MainWindow window(passwords, processes, hostKeys);
    window.show();
    auto* tabs = child<QTabWidget>(&window, "tabWidget");
    StallMeter stalls;
    runFor(500);
    const double memoryAtStart = residentMegabytes();

    // Connect.
    child<QLineEdit>(&window, "passwordEdit")->setText(kPassword);
    child<QPlainTextEdit>(&window, "addressEdit")->setPlainText(addresses.join(QLatin1Char('\n')));
    const QString connected = shellStateName(ShellState::Connected);
    const auto connectedTabs = [tabs, &connected]
    {
        int count = 0;
        for (int tab = 1; tab < tabs->count(); ++tab)
            count += tabs->tabToolTip(tab) == connected ? 1 : 0;
        return count;
    };
    stalls.start();
    clock.restart();
    child<QPushButton>(&window, "connectButton")->click();
    const bool allConnected = runUntil([&] { return connectedTabs() == devices; }, kConnectTimeoutMs);
    const double connectSeconds = clock.elapsed() / 1000.0;
    stalls.print("connecting");
    std::printf("  Connect to %d of %d shells logged in: %.2f s%s\n", connectedTabs(), devices, connectSeconds,
                allConnected ? "" : " (timed out)");
    runFor(1000);
    const double memoryConnected = residentMegabytes();

    // Follow every log; a burst of as many lines as a console keeps fills
    // every console first, so that the two phases after it show whether
    // memory stays flat once the consoles are full.
    for (int tab = 1; tab < tabs->count(); ++tab)
        child<QPushButton>(tabs->widget(tab), "realtimeLogsButton")->click();
    runFor(2000);
    // Written by the benchmark itself, before the clock starts.
    const std::vector<QString> logs = deviceLogs(fleetDir.path(), devices);
    stalls.start();
    clock.restart();
    if (!appendBurst(logs))
        return 1;
    // The end of the burst, among the last lines of the console.
    const auto lastLine = [tabs](int tab)
    {
        QTextBlock line = child<QPlainTextEdit>(tabs->widget(tab), "outputEdit")->document()->lastBlock();
        for (int i = 0; i < kBurstEndSearchLines && line.isValid(); ++i, line = line.previous())
        {
            if (line.text().contains(kBurstEnd))
                return true;
        }
        return false;
    };
    // Lines keep coming after the burst: a tab is looked at until it has shown its end.
    std::vector<bool> shown(static_cast<size_t>(tabs->count()), false);
    const bool burstShown = runUntil(
        [&]
        {
            bool all = true;
            for (int tab = 1; tab < tabs->count(); ++tab)
            {
                shown[static_cast<size_t>(tab)] = shown[static_cast<size_t>(tab)] || lastLine(tab);
                all = all && shown[static_cast<size_t>(tab)];
            }
            return all;
        },
        kConnectTimeoutMs);
    stalls.print("showing the burst");
    std::printf("  burst of %d lines a device shown on every tab after %.1f s%s\n", ConsoleHistory::kMaxLines,
                clock.elapsed() / 1000.0, burstShown ? "" : " (timed out)");
    const double memoryFull = residentMegabytes();
    stalls.start();
    runFor(phaseMs);
    stalls.print("following, first phase");
    const double memoryFirstPhase = residentMegabytes();
    stalls.start();
    runFor(phaseMs);
    stalls.print("following, second phase");
    const double memorySecondPhase = residentMegabytes();
    std::printf("  memory: start %.1f MB, connected %.1f MB, consoles full %.1f MB, after the first phase "
                "%.1f MB, after the second %.1f MB (second against first: %+.1f MB)\n",
                memoryAtStart, memoryConnected, memoryFull, memoryFirstPhase, memorySecondPhase,
                memorySecondPhase - memoryFirstPhase);

    // Update all machines from Internet, with every log still followed.
    stalls.start();
    clock.restart();
    const qint64 clickedAtMs = QDateTime::currentMSecsSinceEpoch();
    child<QPushButton>(&window, "updateAllInternetButton")->click();
    auto* resultsWindow = window.findChild<BulkResultsWindow*>();
    auto* results = qobject_cast<BulkResultsModel*>(child<QTableView>(resultsWindow, "resultsView")->model());
    // When each row got its final result, in ms since the click.
    std::vector<qint64> resultAt(static_cast<size_t>(results->rowCount()), -1);
    QObject::connect(results, &QAbstractItemModel::dataChanged, results,
                     [&](const QModelIndex& topLeft)
                     {
                         if (results->result(topLeft.row()).state != BulkResult::State::Running)
                             resultAt[static_cast<size_t>(topLeft.row())] = clock.elapsed();
                     });
    const bool allResults =
        runUntil([&] { return results->doneCount() == results->rowCount(); }, kResultsTimeoutMs);
    stalls.print("updating all");
    std::vector<double> delays;
    for (int device = 0; device < results->rowCount(); ++device)
    {
        // The stubs note every call in the journal: its last change is the
        // moment the device's command ended.
        const QFileInfo journal(fleetDir.filePath(QStringLiteral("%1/journal/commands.log").arg(device + 1)));
        const qint64 commandEndMs = journal.lastModified().toMSecsSinceEpoch() - clickedAtMs;
        if (resultAt.at(static_cast<size_t>(device)) >= 0)
            delays.push_back((resultAt.at(static_cast<size_t>(device)) - commandEndMs) / 1000.0);
    }
    std::printf("  Update all machines from Internet: %d of %d results (%d failed) after %.2f s%s; "
                "result after the device's command ended: median %.2f s, max %.2f s\n",
                results->doneCount(), results->rowCount(), results->failedCount(), clock.elapsed() / 1000.0,
                allResults ? "" : " (timed out)", median(delays),
                delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end()));

    runScript({QStringLiteral("fleet-down"), fleetDir.path()}, &output);
    return allConnected && allResults ? 0 : 1;
}
