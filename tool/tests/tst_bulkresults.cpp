/*
 * Drives MainCtrl's actions for several devices with fake processes and reads the outcome back as
 * text rows from the results model. init() connects three devices, so the factory's first three
 * starts are their shells and whatever an action starts comes from index 3 on. A test then finds
 * its process with bulkStart(), plays plink or pscp by sending output and an exit code, and
 * compares row(). The process list and the captured log outlive a single test, so init() empties
 * both before it builds a new controller.
 */
#include <QLabel>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <memory>

#include "BulkResultsModel.h"
#include "BulkResultsWindow.h"
#include "FakeProcessFactory.h"
#include "LogCapture.h"
#include "MainCtrl.h"
#include "TemporaryHostKeys.h"
#include "device/DeviceCommands.h"
#include "device/MachineCtrl.h"
#include "device/PuttyTools.h"

namespace
{

const QString kPassword = QStringLiteral("bulk-pw");
const QString kDevices = QStringLiteral("10.0.0.5\n10.0.0.6\n10.0.0.7");
const QString kUpdateCommand = QStringLiteral("apt-get update && apt-get -y dist-upgrade");

}  // namespace

// Actions for all devices against fake processes: one row per device in the
// results, each from its own plink session beside the device's shell.
class BulkResultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyDeviceGetsItsResult();
    void runsBesideTheShellNotInIt();
    void updatesFromPackagesAfterTheCopy();
    void aNewActionKeepsItsRowsToItself();
    void theWindowCountsWhileItRuns();

private:
    // Connects the three devices; the second stays down (its shell ended).
    void connectDevices();
    MachineCtrl& machine(int index) { return *m_mainCtrl->machineAt(index); }
    // Works because the shells are started in the order of kDevices and before anything else; a
    // start ahead of them would shift these indices.
    FakeProcess& shell(int device) { return *m_processes.starts.at(device).process; }
    // The bulk action's plink or copy started for `device`, after the shells.
    FakeProcessFactory::Start bulkStart(const QString& address);
    BulkResultsModel& results() { return m_mainCtrl->bulkResults(); }
    QString row(int index);

    FakeProcessFactory m_processes;
    TemporaryHostKeys m_hostKeys;
    // Declared last so that it is destroyed first, before the factory and the host keys it was
    // built with.
    std::unique_ptr<MainCtrl> m_mainCtrl;
};

void BulkResultsTest::initTestCase()
{
    captureLogLines();
}

void BulkResultsTest::init()
{
    // The captured lines are shared by the whole run; without this, the count of one line per
    // address would include those of earlier tests.
    capturedLogLines().clear();
    m_processes.starts.clear();
    m_mainCtrl = std::make_unique<MainCtrl>(m_processes, m_hostKeys.store);
    // The signal is answered in the same call, so the package list is set by the time the emitting
    // code goes on. A test that needs no packages has to disconnect this first.
    connect(m_mainCtrl.get(), &MainCtrl::requestLatestPackages, this,
            [this] { m_mainCtrl->setPackages({QStringLiteral("C:/pkgs/a.deb")}); });
    connectDevices();
}

void BulkResultsTest::cleanup()
{
    m_mainCtrl.reset();
    // No event loop runs between tests, so objects given to deleteLater() have to be deleted here
    // or they would live on into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BulkResultsTest::connectDevices()
{
    m_mainCtrl->connectToMachines(kDevices, kPassword);
    QCOMPARE(m_processes.starts.size(), 3);
    shell(0).sendOutput("\r\n");
    // This shell still takes up index 1 in the list of starts, which keeps the third device at
    // index 2.
    shell(1).failToStart(QStringLiteral("Connection refused"));
    shell(2).sendOutput("\r\n");
    QCOMPARE(machine(0).shellState(), ShellState::Connected);
    QCOMPARE(machine(1).shellState(), ShellState::Ended);
}

FakeProcessFactory::Start BulkResultsTest::bulkStart(const QString& address)
{
    // Returns the first match from index 3 on. Once a device has had both a copy and an install
    // this still finds the copy, so a later process has to be taken from the end of the list. The
    // address is matched as a substring of the joined arguments, which is enough for the three
    // addresses used here.
    for (int i = 3; i < m_processes.starts.size(); ++i)
    {
        const FakeProcessFactory::Start& start = m_processes.starts.at(i);
        if (start.arguments.join(QLatin1Char(' ')).contains(address))
            return start;
    }
    // qFatal ends the test program, since a caller could do nothing with an empty start; the
    // return after it just completes the function.
    qFatal("no bulk process for %s", qPrintable(address));
    return {};
}

QString BulkResultsTest::row(int index)
{
    QStringList cells;
    for (int column = 0; column < BulkResultsModel::ColumnCount; ++column)
        cells.append(results().data(results().index(index, column), Qt::DisplayRole).toString());
    return cells.join(QStringLiteral(" | "));
}

void BulkResultsTest::everyDeviceGetsItsResult()
{
    QSignalSpy started(m_mainCtrl.get(), &MainCtrl::bulkActionStarted);
    m_mainCtrl->updateAllFromInternet();
    QCOMPARE(started.count(), 1);
    QCOMPARE(results().action(), QStringLiteral("Update all machines from Internet"));
    QCOMPARE(results().rowCount(), 3);
    // The device that is down has its result at once and starts nothing.
    QCOMPARE(row(0), QStringLiteral("10.0.0.5 | running | running"));
    QCOMPARE(row(1), QStringLiteral("10.0.0.6 | failed | not connected"));
    QCOMPARE(row(2), QStringLiteral("10.0.0.7 | running | running"));
    // Three shells and two plink sessions; the device that is down adds none.
    QCOMPARE(m_processes.starts.size(), 5);

    FakeProcessFactory::Start first = bulkStart(QStringLiteral("10.0.0.5"));
    QCOMPARE(first.program, QString(kPlinkProgram));
    // The whole command line is one argument, so "&&" is left for the device's shell to interpret.
    QCOMPARE(first.arguments, (QStringList{QStringLiteral("root@10.0.0.5"), kUpdateCommand}));
    // Logged in with the shell's password, after which the command's input is closed.
    first.process->sendError("Using username \"root\".\r\nroot@10.0.0.5's password: ");
    QCOMPARE(first.process->written, (kPassword + QLatin1Char('\n')).toLatin1());
    first.process->sendOutput("Reading package lists... Done\n");
    first.process->finish(0);
    QCOMPARE(row(0), QStringLiteral("10.0.0.5 | finished | exit code 0"));

    FakeProcessFactory::Start third = bulkStart(QStringLiteral("10.0.0.7"));
    third.process->sendError("root@10.0.0.7's password: ");
    // The last error text becomes part of the result, while the password prompt sent before it
    // does not.
    third.process->sendError("E: Could not get lock /var/lib/dpkg/lock-frontend\n");
    third.process->finish(100);
    QCOMPARE(row(2),
             QStringLiteral("10.0.0.7 | failed | exit code 100: E: Could not get lock /var/lib/dpkg/lock-frontend"));
    QCOMPARE(results().doneCount(), 3);
    QCOMPARE(results().failedCount(), 2);

    // Each result is in debug.log with its device's address, and in its tab.
    for (const QString& address : {"10.0.0.5", "10.0.0.6", "10.0.0.7"})
    {
        const QStringList lines = capturedLogLines().filter(QStringLiteral("Update all machines from Internet on %1:").arg(address));
        QCOMPARE(lines.size(), 1);
    }
    QVERIFY(capturedLogLines().filter(QStringLiteral("on 10.0.0.5: exit code 0.")).size() == 1);
}

void BulkResultsTest::runsBesideTheShellNotInIt()
{
    // A log followed in the shell: nothing typed there could reach the device.
    machine(0).onUserInput(QStringLiteral("tail -F /var/log/tvx/tvx.log"));
    const QByteArray typed = shell(0).written;
    m_mainCtrl->updateAllFromInternet();
    // Compared with what was there before the action, because the tail command typed above is
    // already in it. Device 2 had nothing typed, so its shell must still be empty.
    QCOMPARE(shell(0).written, typed);
    QCOMPARE(shell(2).written, QByteArray());

    // How a lost connection and a plink that cannot start read.
    FakeProcessFactory::Start first = bulkStart(QStringLiteral("10.0.0.5"));
    first.process->sendError("root@10.0.0.5's password: ");
    // With this text the row names the lost connection instead of exit code 1, and the "FATAL
    // ERROR: " prefix is dropped.
    first.process->sendError("FATAL ERROR: Remote side unexpectedly closed network connection\r\n");
    first.process->finish(1);
    QCOMPARE(row(0), QStringLiteral("10.0.0.5 | failed | connection lost: Remote side unexpectedly closed network connection"));
    bulkStart(QStringLiteral("10.0.0.7")).process->failToStart(QStringLiteral("Too many open files"));
    QCOMPARE(row(2), QStringLiteral("10.0.0.7 | failed | plink could not be started: Too many open files"));
}

void BulkResultsTest::updatesFromPackagesAfterTheCopy()
{
    m_mainCtrl->updateAllFromPackages();
    QCOMPARE(results().action(), QStringLiteral("Update all machines from packages"));
    QCOMPARE(row(0), QStringLiteral("10.0.0.5 | running | copying packages"));
    QCOMPARE(row(1), QStringLiteral("10.0.0.6 | failed | not connected"));

    FakeProcessFactory::Start copy = bulkStart(QStringLiteral("10.0.0.5"));
    QCOMPARE(copy.program, QString(kPscpProgram));
    QCOMPARE(copy.arguments, (QStringList{QStringLiteral("C:/pkgs/a.deb"), QStringLiteral("root@10.0.0.5:/tmp")}));
    copy.process->finish(0);
    QCOMPARE(row(0), QStringLiteral("10.0.0.5 | running | running"));
    // The install is started while the copy's finish(0) is being handled, so it is the newest
    // start. bulkStart() would return the copy again.
    const FakeProcessFactory::Start install = m_processes.starts.last();
    QCOMPARE(install.program, QString(kPlinkProgram));
    QCOMPARE(install.arguments, (QStringList{QStringLiteral("root@10.0.0.5"),
                                             DeviceCommands::installPackagesCommand({QStringLiteral("C:/pkgs/a.deb")})}));
    install.process->finish(0);
    QCOMPARE(row(0), QStringLiteral("10.0.0.5 | finished | exit code 0"));

    // A refused copy installs nothing.
    const int starts = m_processes.starts.size();
    bulkStart(QStringLiteral("10.0.0.7")).process->finish(1);
    QCOMPARE(row(2), QStringLiteral("10.0.0.7 | failed | copy refused (exit code 1)"));
    QCOMPARE(m_processes.starts.size(), starts);

    // No packages: nothing starts, and the window says why.
    disconnect(m_mainCtrl.get(), &MainCtrl::requestLatestPackages, this, nullptr);
    // With the answering connection gone, the empty list set here stays in place when the action
    // asks for packages.
    m_mainCtrl->setPackages({});
    QSignalSpy refused(m_mainCtrl.get(), &MainCtrl::bulkActionRefused);
    m_mainCtrl->updateAllFromPackages();
    QCOMPARE(refused.count(), 1);
    QCOMPARE(m_processes.starts.size(), starts);
}

void BulkResultsTest::aNewActionKeepsItsRowsToItself()
{
    m_mainCtrl->updateAllFromInternet();
    // Taken before the second action starts, so that it is certain to be the first action's
    // process.
    const FakeProcessFactory::Start firstRun = bulkStart(QStringLiteral("10.0.0.5"));
    m_mainCtrl->updateAllFromInternet();
    QCOMPARE(row(0), QStringLiteral("10.0.0.5 | running | running"));
    // The first action's command ends: the second action's row does not change.
    firstRun.process->finish(0);
    QCOMPARE(row(0), QStringLiteral("10.0.0.5 | running | running"));

    // A tab closed before its command ends leaves a result all the same.
    m_mainCtrl->removeMachine(3);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(row(2), QStringLiteral("10.0.0.7 | failed | tab closed"));
}

void BulkResultsTest::theWindowCountsWhileItRuns()
{
    BulkResultsWindow window(results(), nullptr);
    // Connected before the action, since it is the started signal that shows the window.
    connect(m_mainCtrl.get(), &MainCtrl::bulkActionStarted, &window, &BulkResultsWindow::onActionStarted);
    m_mainCtrl->updateAllFromInternet();
    QVERIFY(window.isVisible());
    auto* summary = window.findChild<QLabel*>(QStringLiteral("summaryLabel"));
    // The device that is down counts as done and failed from the start, hence 1 of 3 before any
    // command has ended.
    QCOMPARE(summary->text(), QStringLiteral("Update all machines from Internet: 1 of 3 devices done, 1 failed."));
    bulkStart(QStringLiteral("10.0.0.5")).process->finish(0);
    QCOMPARE(summary->text(), QStringLiteral("Update all machines from Internet: 2 of 3 devices done, 1 failed."));
    QCOMPARE(window.findChild<QTableView*>(QStringLiteral("resultsView"))->model(), &results());
}

QTEST_MAIN(BulkResultsTest)
#include "tst_bulkresults.moc"
