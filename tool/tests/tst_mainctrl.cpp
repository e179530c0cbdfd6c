/*
 * Drives MainCtrl through its public calls and signals, without a main window. Each test builds
 * its own FakeProcessFactory, TemporaryHostKeys and MainCtrl, connects to some addresses and then
 * reads the controller list back through machineAt(). Two things are followed throughout: which
 * controllers are listed, in which order, and when the ones taken off the list are really
 * destroyed. The second depends on the event loop, which the tests don't run, so they deliver the
 * deferred deletions themselves.
 */
#include <QPointer>
#include <QtTest>

#include "FakeProcessFactory.h"
#include "TemporaryHostKeys.h"
#include "MainCtrl.h"
#include "device/MachineCtrl.h"
#include "device/MachinePage.h"

namespace
{

// Stops at the first null that machineAt() returns, so it relies on the list having no gaps and on
// an index past its end giving null.
QStringList addressesOf(const MainCtrl& mainCtrl)
{
    QStringList addresses;
    for (int i = 0; mainCtrl.machineAt(i); ++i)
        addresses.append(mainCtrl.machineAt(i)->address());
    return addresses;
}

// Lets the event loop run the deferred deletions, as it would between two
// user actions.
void runDeferredDeletions()
{
    // The null receiver stands for all objects, and the event type keeps other posted events
    // queued. Without this call, objects passed to deleteLater() would outlive the checks, since a
    // test function doesn't return to the event loop while it runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

class MainCtrlTest : public QObject
{
    Q_OBJECT

private slots:
    void connectsToEveryIPv4Line_data();
    void connectsToEveryIPv4Line();
    void secondConnectReplacesAllControllers();
    void removesMachineOfClosedTab_data();
    void removesMachineOfClosedTab();
    void dropsControllerThatRestarts();
    void ignoresRestartOfControllerNoLongerListed();
    void answersPackageRequestDuringTheEmit();
};

void MainCtrlTest::connectsToEveryIPv4Line_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("mixed lines") << "10.0.0.5\n\nhost.local\n10.0.0.7\n::1"
                                 << QStringList{"10.0.0.5", "10.0.0.7"};
    QTest::newRow("empty text") << "" << QStringList{};
    QTest::newRow("no IPv4 line") << "host.local\n::1\nfe80::1\n\n" << QStringList{};
    QTest::newRow("blanks and short forms")
        << " 10.0.0.6\n10.0.0.7 \r\n1.2.3\n0x0a000001"
        << QStringList{"10.0.0.6", "10.0.0.7", "1.2.0.3", "10.0.0.1"};
    QTest::newRow("trailing line feed") << "192.168.1.20\n192.168.1.21\n"
                                        << QStringList{"192.168.1.20", "192.168.1.21"};
}

void MainCtrlTest::connectsToEveryIPv4Line()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);

    FakeProcessFactory processes;
    TemporaryHostKeys hostKeys;
    MainCtrl mainCtrl(processes, hostKeys.store);
    mainCtrl.connectToMachines(QStringLiteral("10.9.9.9"), QStringLiteral("old"));

    QStringList events;
    connect(&mainCtrl, &MainCtrl::clearMachines, this,
            [&] { events.append(QStringLiteral("clear")); });
    // The lambda runs inside the emit, so it sees the list as it is at that moment. A failing
    // QVERIFY leaves just the lambda, and the missing "add" entry then shows up in the comparison
    // of events too.
    connect(&mainCtrl, &MainCtrl::addMachine, this,
            [&](int index)
            {
                // The controller is listed and started when its tab is asked for.
                QVERIFY(mainCtrl.machineAt(index));
                QVERIFY(mainCtrl.machineAt(index)->page());
                events.append(QStringLiteral("add %1").arg(index));
            });
    mainCtrl.connectToMachines(text, QStringLiteral("secret"));

    QStringList expectedEvents{QStringLiteral("clear")};
    for (int i = 0; i < expected.size(); ++i)
        expectedEvents.append(QStringLiteral("add %1").arg(i));
    QCOMPARE(events, expectedEvents);
    QCOMPARE(addressesOf(mainCtrl), expected);
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(mainCtrl.machineAt(i)->password(), QStringLiteral("secret"));
    QVERIFY(!mainCtrl.machineAt(-1));
    QVERIFY(!mainCtrl.machineAt(expected.size()));
}

void MainCtrlTest::secondConnectReplacesAllControllers()
{
    FakeProcessFactory processes;
    TemporaryHostKeys hostKeys;
    MainCtrl mainCtrl(processes, hostKeys.store);
    mainCtrl.connectToMachines(QStringLiteral("10.0.0.1\n10.0.0.2"), QStringLiteral("pw"));
    // A QPointer becomes null when its object is destroyed and doesn't keep it alive. Holding the
    // shared pointer from machineAt() here would prevent the very deletion that is checked below.
    const QPointer<MachineCtrl> first = mainCtrl.machineAt(0).data();
    const QPointer<QWidget> firstPage = mainCtrl.machineAt(0)->page().data();

    mainCtrl.connectToMachines(QStringLiteral("10.0.0.3"), QStringLiteral("pw"));
    QCOMPARE(addressesOf(mainCtrl), QStringList{QStringLiteral("10.0.0.3")});

    // Released controllers live until control is back in the event loop.
    QVERIFY(first);
    runDeferredDeletions();
    QVERIFY(!first);
    // The second pass covers a page whose deletion is posted while the first pass destroys its
    // controller.
    runDeferredDeletions();
    QVERIFY(!firstPage);
}

void MainCtrlTest::removesMachineOfClosedTab_data()
{
    QTest::addColumn<int>("tabIndex");
    QTest::addColumn<QStringList>("remaining");

    // Tab 0 is the General tab, so a device's list position is its tab index less one: tab 2
    // removes position 1, which is 10.0.0.2. Tab 4 would be position 3, one past the last of the
    // three, and leaves the list as it was.
    const QStringList all{"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    QTest::newRow("General tab") << 0 << all;
    QTest::newRow("first device") << 1 << QStringList{"10.0.0.2", "10.0.0.3"};
    QTest::newRow("second device") << 2 << QStringList{"10.0.0.1", "10.0.0.3"};
    QTest::newRow("last device") << 3 << QStringList{"10.0.0.1", "10.0.0.2"};
    QTest::newRow("beyond the list") << 4 << all;
    QTest::newRow("negative") << -1 << all;
}

void MainCtrlTest::removesMachineOfClosedTab()
{
    QFETCH(int, tabIndex);
    QFETCH(QStringList, remaining);

    FakeProcessFactory processes;
    TemporaryHostKeys hostKeys;
    MainCtrl mainCtrl(processes, hostKeys.store);
    mainCtrl.connectToMachines(QStringLiteral("10.0.0.1\n10.0.0.2\n10.0.0.3"), QString());
    mainCtrl.removeMachine(tabIndex);
    QCOMPARE(addressesOf(mainCtrl), remaining);
}

void MainCtrlTest::dropsControllerThatRestarts()
{
    FakeProcessFactory processes;
    TemporaryHostKeys hostKeys;
    MainCtrl mainCtrl(processes, hostKeys.store);
    mainCtrl.connectToMachines(QStringLiteral("10.0.0.1\n10.0.0.2"), QString());
    const QPointer<MachineCtrl> rebooting = mainCtrl.machineAt(1).data();

    // The controller leaves the list while it is still emitting its own signal, so its destruction
    // has to wait until the emit is over. The deferred deletion below completes it.
    emit rebooting->restart();
    QCOMPARE(addressesOf(mainCtrl), QStringList{QStringLiteral("10.0.0.1")});
    runDeferredDeletions();
    QVERIFY(!rebooting);
}

void MainCtrlTest::ignoresRestartOfControllerNoLongerListed()
{
    FakeProcessFactory processes;
    TemporaryHostKeys hostKeys;
    MainCtrl mainCtrl(processes, hostKeys.store);
    mainCtrl.connectToMachines(QStringLiteral("10.0.0.1"), QString());
    // The shared pointer keeps the old controller alive, so it can still emit after the second
    // connect has taken it off the list. Its address equals that of the new first controller, so a
    // removal that went by address would drop the wrong one.
    const QSharedPointer<MachineCtrl> stale = mainCtrl.machineAt(0);
    mainCtrl.connectToMachines(QStringLiteral("10.0.0.1\n10.0.0.2"), QString());
    const QSharedPointer<MachineCtrl> current = mainCtrl.machineAt(0);

    emit stale->restart();
    QCOMPARE(addressesOf(mainCtrl), (QStringList{"10.0.0.1", "10.0.0.2"}));
    QCOMPARE(mainCtrl.machineAt(0), current);
}

void MainCtrlTest::answersPackageRequestDuringTheEmit()
{
    FakeProcessFactory processes;
    TemporaryHostKeys hostKeys;
    MainCtrl mainCtrl(processes, hostKeys.store);
    mainCtrl.connectToMachines(QStringLiteral("10.0.0.1"), QString());
    // Answers from within the signal. Sender and receiver live in one thread, so the connection is
    // direct and setPackages() has run before the emit returns.
    connect(&mainCtrl, &MainCtrl::requestLatestPackages, this,
            [&] { mainCtrl.setPackages({QStringLiteral("C:/debs/tvx2_2.1.deb")}); });

    // The packages are read on the next line with no event loop in between, so the way from the
    // controller's request to the answer has to be synchronous.
    emit mainCtrl.machineAt(0)->onRequestUpdateFromPackages();
    QCOMPARE(mainCtrl.packages(), QStringList{QStringLiteral("C:/debs/tvx2_2.1.deb")});
}

QTEST_MAIN(MainCtrlTest)
#include "tst_mainctrl.moc"
