/*
 * Connects the real main window to a dozen simulated devices through real plink processes, and
 * checks that no host key is lost and that an update for all ends with one result row per device.
 * initTestCase() brings up the devices and the window, which the test functions then share. The
 * first function leaves the devices connected, and the second builds on that: it takes one down,
 * makes one refuse packages, lets one follow its log, and runs both kinds of update. Results are
 * read from the results window's model, while the devices' own command records show what reached
 * them.
 */
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QTableView>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include "BulkResultsModel.h"
#include "BulkResultsWindow.h"
#include "EndToEnd.h"
#include "MainWindow.h"
#include "MemoryPasswordStore.h"
#include "SimulatedDevice.h"
#include "SystemProcessFactory.h"
#include "TemporaryHostKeys.h"
#include "device/MachinePage.h"

#include <unistd.h>

namespace
{

constexpr int kDevices = 12;
constexpr int kDeviceTimeoutMs = 30000;
const QString kPassword = QStringLiteral("fleet-Pw4");
const QString kShellPrompt = QStringLiteral("root@tvx-sim:");

}  // namespace

// The tool against a dozen simulated devices at once, with the real PuTTY
// tools. The test functions run in order and share the connections.
class FleetEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void keepsEveryHostKeyWhenManyConnectAtOnce();
    void everyDeviceHasAResultOfAnUpdateForAll();

private:
    // The results window's rows, "address | state | result" each, once every
    // device has its result.
    QStringList finishedResults();
    void click(const char* button);

private:
    QTabWidget* tabs() const { return child<QTabWidget>(m_window.get(), "tabWidget"); }
    QString console(const QString& address) const;
    QStringList addresses() const;

    QTemporaryDir m_home;
    QTemporaryDir m_workingDir;
    QTemporaryDir m_packageDir;
    std::vector<std::unique_ptr<SimulatedDevice>> m_devices;
    MemoryPasswordStore m_store;
    SystemProcessFactory m_processes;
    TemporaryHostKeys m_hostKeys;
    // Declared last and so destroyed first: it is built from the password store, the process
    // factory and the host keys above, which have to outlive it.
    std::unique_ptr<MainWindow> m_window;
};

QString FleetEndToEndTest::console(const QString& address) const
{
    return deviceConsole(tabs(), address);
}

QStringList FleetEndToEndTest::addresses() const
{
    QStringList result;
    for (const auto& device : m_devices)
        result.append(device->address());
    return result;
}

void FleetEndToEndTest::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("The simulated devices need root for their namespaces and mounts.");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("plink")).isEmpty(),
             "plink is missing (putty-tools)");
    // PuTTY's own files go below HOME.
    QVERIFY(m_home.isValid() && m_workingDir.isValid() && m_packageDir.isValid());
    // Set before the first plink starts, because a child process takes over the environment as it
    // is at its start.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QVERIFY(QDir::setCurrent(m_workingDir.path()));

    for (int i = 0; i < kDevices; ++i)
    {
        // Stored before up() is called, so a device that fails half way is still owned by
        // m_devices and destroyed with it.
        m_devices.push_back(std::make_unique<SimulatedDevice>(SimulatedDevice::loopbackAddress(i), kPassword));
        QString error;
        QVERIFY2(m_devices.back()->up(&error), qPrintable(error));
    }

    m_window = std::make_unique<MainWindow>(m_store, m_processes, m_hostKeys.store);
    m_window->show();
    QTRY_VERIFY(child<QAction>(m_window.get(), "actionPasswords")->isEnabled());
}

void FleetEndToEndTest::cleanupTestCase()
{
    // The window goes first, while its devices are still there. No event loop is running at this
    // point, so objects handed to deleteLater() go only through the explicit call, and that is
    // done before the devices are taken away.
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_devices.clear();
}

void FleetEndToEndTest::keepsEveryHostKeyWhenManyConnectAtOnce()
{
    // Every plink meets its device for the first time at the same moment.
    connectDevices(m_window.get(), addresses(), kPassword);
    QCOMPARE(tabs()->count(), kDevices + 1);
    for (const auto& device : m_devices)
    {
        QTRY_VERIFY_WITH_TIMEOUT(console(device->address()).contains(kShellPrompt), kDeviceTimeoutMs);
        QVERIFY(console(device->address()).contains(QStringLiteral("Store key in cache?")));
    }
    // Checked only after every shell has its prompt, when all the questions have been answered. A
    // store that lost an entry to another connection's write would show an empty fingerprint here.
    for (const auto& device : m_devices)
        QCOMPARE(m_hostKeys.store.fingerprint(device->address()), device->hostKeyFingerprint());

    // At the next connect no device is met for the first time again.
    connectDevices(m_window.get(), addresses(), kPassword);
    for (const auto& device : m_devices)
    {
        QTRY_VERIFY_WITH_TIMEOUT(console(device->address()).contains(kShellPrompt), kDeviceTimeoutMs);
        QVERIFY(!console(device->address()).contains(QStringLiteral("Store key in cache?")));
    }
}

void FleetEndToEndTest::click(const char* button)
{
    QTest::mouseClick(child<QPushButton>(m_window.get(), button), Qt::LeftButton);
}

QStringList FleetEndToEndTest::finishedResults()
{
    // Gives a text instead of failing, because QTRY_COMPARE_WITH_TIMEOUT calls this again and
    // again: a window that has not opened yet is just an unequal list, and the wait goes on.
    auto* window = m_window->findChild<BulkResultsWindow*>();
    if (!window || !window->isVisible())
        return {QStringLiteral("no results window")};
    const QAbstractItemModel* model = child<QTableView>(window, "resultsView")->model();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row)
    {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells.append(model->index(row, column).data().toString());
        // One running row replaces the whole list, so a half-finished update never equals the
        // expected rows, and a timeout names the device that was still busy.
        if (cells.at(BulkResultsModel::StateColumn) == QStringLiteral("running"))
            return {QStringLiteral("still running: ") + cells.join(QStringLiteral(" | "))};
        rows.append(cells.join(QStringLiteral(" | ")));
    }
    return rows;
}

void FleetEndToEndTest::everyDeviceHasAResultOfAnUpdateForAll()
{
    // One device goes down, one refuses packages, one follows its log.
    SimulatedDevice& down = *m_devices.at(0);
    SimulatedDevice& refusing = *m_devices.at(1);
    SimulatedDevice& following = *m_devices.at(2);
    down.down();
    // The update for all must find this shell already ended, or its row would not read "not
    // connected".
    QTRY_VERIFY_WITH_TIMEOUT(console(down.address()).contains(QStringLiteral("has ended")), kDeviceTimeoutMs);
    QVERIFY(refusing.refuse(QStringLiteral("dpkg"),
                            QStringLiteral("dpkg: error processing archive tvx2_2.2_all.deb (--install):")));
    QTest::mouseClick(child<QPushButton>(devicePage(tabs(), following.address()), "realtimeLogsButton"),
                      Qt::LeftButton);
    QVERIFY(following.appendToLog({QStringLiteral("followed before the update")}));
    // Seeing the line proves that the follow is running before the update starts.
    QTRY_VERIFY_WITH_TIMEOUT(console(following.address()).contains(QStringLiteral("followed before the update")),
                             kDeviceTimeoutMs);

    // With an empty refusal only the device that is down fails, giving 1 failed and 11 finished
    // rows; with a text the refusing device fails as well, giving 2 and 10.
    const auto expected = [this, &down, &refusing](const QString& refusal)
    {
        QStringList rows;
        for (const auto& device : m_devices)
        {
            if (device.get() == &down)
                rows.append(device->address() + QStringLiteral(" | failed | not connected"));
            else if (device.get() == &refusing && !refusal.isEmpty())
                rows.append(device->address() + QStringLiteral(" | failed | ") + refusal);
            else
                rows.append(device->address() + QStringLiteral(" | finished | exit code 0"));
        }
        return rows;
    };

    click("updateAllInternetButton");
    QTRY_COMPARE_WITH_TIMEOUT(finishedResults(), expected(QString()), kDeviceTimeoutMs);
    // The follow was neither stopped nor fed the commands: it goes on.
    QVERIFY(following.appendToLog({QStringLiteral("followed after the update")}));
    QTRY_VERIFY_WITH_TIMEOUT(console(following.address()).contains(QStringLiteral("followed after the update")),
                             kDeviceTimeoutMs);
    // Compared as a whole list, so a command sent twice or out of order fails too. Each entry is
    // the command, a tab and a directory.
    QCOMPARE(following.commands(), (QStringList{QStringLiteral("apt-get update\t/root"),
                                                QStringLiteral("apt-get -y dist-upgrade\t/root")}));

    const QString package = m_packageDir.filePath(QStringLiteral("tvx2_2.2_all.deb"));
    QFile packageFile(package);
    QVERIFY(packageFile.open(QIODevice::WriteOnly));
    // The file holds no more than the first line of an ar archive, the format of a .deb.
    packageFile.write("!<arch>\n");
    packageFile.close();
    qobject_cast<QStringListModel*>(child<QListView>(m_window.get(), "packagesListView")->model())
        ->setStringList({package});
    click("updateAllFromPackages");
    // Rows left over from the first update cannot end this wait early, since they show the
    // refusing device as finished.
    QTRY_COMPARE_WITH_TIMEOUT(
        finishedResults(),
        expected(QStringLiteral("exit code 1: dpkg: error processing archive tvx2_2.2_all.deb (--install):")),
        kDeviceTimeoutMs);
    // Only the last entry is compared, because the record still holds the apt-get commands.
    QCOMPARE(following.commands().last(), QStringLiteral("dpkg -i tvx2_2.2_all.deb\t/tmp"));
    QVERIFY(console(refusing.address()).contains(QStringLiteral("dpkg: error processing archive")));
}

QTEST_MAIN(FleetEndToEndTest)
#include "tst_fleet_e2e.moc"
