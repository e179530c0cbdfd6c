/*
 * Drives the real main window with mouse clicks and key strokes and checks both ends: what a tab's
 * console shows, and what the simulated device recorded or has in its files. Each action is
 * followed by a wait that polls the console, the tab count or the command log, since answers come
 * through child processes and the event loop. The state carries over between the functions:
 * command counts, the shell's working directory, the open tabs and the stored host keys all build
 * on earlier ones, so moving or removing a function changes what later ones must expect.
 */
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "MainCtrl.h"
#include "MainWindow.h"
#include "EndToEnd.h"
#include "MemoryPasswordStore.h"
#include "SimulatedDevice.h"
#include "SystemProcessFactory.h"
#include "TemporaryHostKeys.h"
#include "device/MachineCtrl.h"
#include "device/MachinePage.h"

#include <unistd.h>

namespace
{

// The upper limit of one wait; the polling macros go on as soon as their condition holds.
constexpr int kDeviceTimeoutMs = 20000;
const QString kTypedPassword = QStringLiteral("typed-Pw2");
const QString kFallbackPassword = QStringLiteral("fallback-Pw1");
// Appears once a login has succeeded and the shell is ready, so the tests take it as the sign of a
// working connection.
const QString kShellPrompt = QStringLiteral("root@tvx-sim:");

}  // namespace

// The tool against two simulated devices, with the real plink: one takes only
// the fallback password, the other the typed one. The test functions run in
// order and share the connections made by the first two.
class DeviceEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void acceptsAndStoresTheFirstContactHostKey();
    void connectsWithTypedAndFallbackPasswords();
    void maintenanceButtonsReachTheDevice();
    void realTimeLogsFollowUntilCtrlC();
    void rebootNoticeClosesOnlyThatTab();
    void endedTabWaitsForReconnect();
    void refusesAChangedHostKey();

private:
    QTabWidget* tabs() const { return child<QTabWidget>(m_window.get(), "tabWidget"); }
    MachinePage* page(const QString& address) const;
    QString console(const QString& address) const;
    void click(const QString& address, const char* button) const;
    void type(const QString& address, const QString& line) const;
    void connectTo(const QStringList& addresses);

    QTemporaryDir m_home;
    QTemporaryDir m_workingDir;
    std::unique_ptr<SimulatedDevice> m_fallbackDevice;
    std::unique_ptr<SimulatedDevice> m_typedDevice;
    MemoryPasswordStore m_store;
    SystemProcessFactory m_processes;
    TemporaryHostKeys m_hostKeys;
    // Declared last and so destroyed first, because the window works with the store, the process
    // factory and the host keys above. cleanupTestCase() normally resets it earlier still.
    std::unique_ptr<MainWindow> m_window;
};

MachinePage* DeviceEndToEndTest::page(const QString& address) const
{
    return devicePage(tabs(), address);
}

// Empty while the tab does not exist, so a wait may poll it before the tab has opened.
QString DeviceEndToEndTest::console(const QString& address) const
{
    return deviceConsole(tabs(), address);
}

// The tab must be open: page() returns null without it, and child() calls into its parent
// unchecked.
void DeviceEndToEndTest::click(const QString& address, const char* button) const
{
    QTest::mouseClick(child<QPushButton>(page(address), button), Qt::LeftButton);
}

void DeviceEndToEndTest::type(const QString& address, const QString& line) const
{
    auto* input = child<QLineEdit>(page(address), "inputEdit");
    input->setText(line);
    QTest::keyClick(input, Qt::Key_Return);
}

// Always types the same password, so the fallback device has to refuse it before the stored
// fallback password gets its turn.
void DeviceEndToEndTest::connectTo(const QStringList& addresses)
{
    connectDevices(m_window.get(), addresses, kTypedPassword);
}

void DeviceEndToEndTest::initTestCase()
{
    // A skip here keeps all test functions from running; cleanupTestCase() is still called.
    if (::geteuid() != 0)
        QSKIP("The simulated devices need root for their namespaces and mounts.");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("plink")).isEmpty(),
             "plink is missing (putty-tools)");
    // PuTTY keeps its host keys below HOME; each run starts without any.
    QVERIFY(m_home.isValid() && m_workingDir.isValid());
    // Set before any child process starts, since children inherit the environment as it is at
    // their start.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    // Files that are written under relative names land in a directory that goes with the test.
    QVERIFY(QDir::setCurrent(m_workingDir.path()));

    m_fallbackDevice = std::make_unique<SimulatedDevice>(SimulatedDevice::loopbackAddress(0),
                                                         kFallbackPassword);
    m_typedDevice = std::make_unique<SimulatedDevice>(SimulatedDevice::loopbackAddress(1),
                                                      kTypedPassword);
    QString error;
    QVERIFY2(m_fallbackDevice->up(&error), qPrintable(error));
    QVERIFY2(m_typedDevice->up(&error), qPrintable(error));

    // The entry has to be in place before the window is built, so that the window can find it from
    // its first request on.
    m_store.entries.insert(QStringLiteral("fallbackPassword"), kFallbackPassword);
    m_window = std::make_unique<MainWindow>(m_store, m_processes, m_hostKeys.store);
    m_window->show();
    // The store answers from the event loop, which runs during this wait; the tests start to
    // connect only after it.
    QTRY_VERIFY(child<QAction>(m_window.get(), "actionPasswords")->isEnabled());
}

void DeviceEndToEndTest::cleanupTestCase()
{
    // The window goes first, while the devices its connections lead to are still up. After a skip
    // all three pointers are null, and resetting them does nothing.
    m_window.reset();
    // Objects released with deleteLater() would otherwise wait for an event loop that may not run
    // again; they are deleted here, before the devices go down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_fallbackDevice.reset();
    m_typedDevice.reset();
}

void DeviceEndToEndTest::acceptsAndStoresTheFirstContactHostKey()
{
    const QString address = m_typedDevice->address();
    connectTo({address});
    QTRY_VERIFY_WITH_TIMEOUT(console(address).contains(kShellPrompt), kDeviceTimeoutMs);
    QVERIFY(console(address).contains(QStringLiteral("Store key in cache?")));
    // Both sides name the key in the same "SHA256:..." form, so the strings can be compared
    // directly.
    QCOMPARE(m_hostKeys.store.fingerprint(address), m_typedDevice->hostKeyFingerprint());
}

void DeviceEndToEndTest::connectsWithTypedAndFallbackPasswords()
{
    const QString fallbackAddress = m_fallbackDevice->address();
    const QString typedAddress = m_typedDevice->address();
    connectTo({fallbackAddress, typedAddress});
    // The General tab and one tab for each device: the typed device already had a tab from the
    // function before and must not get a second one.
    QCOMPARE(tabs()->count(), 3);

    QTRY_VERIFY_WITH_TIMEOUT(console(fallbackAddress).contains(kShellPrompt), kDeviceTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(console(typedAddress).contains(kShellPrompt), kDeviceTimeoutMs);
    // The typed password was refused once on the first device, never on the second.
    QVERIFY(console(fallbackAddress).contains(QStringLiteral("Access denied")));
    QVERIFY(!console(typedAddress).contains(QStringLiteral("Access denied")));
    QVERIFY(console(fallbackAddress).contains(fallbackAddress + QStringLiteral("'s password: ")));
    // The prompt is shown, but neither password may ever appear in the console, whether accepted
    // or refused.
    QVERIFY(!console(fallbackAddress).contains(kFallbackPassword));
    QVERIFY(!console(fallbackAddress).contains(kTypedPassword));

    // Only the device met for the first time asks for its host key.
    QVERIFY(console(fallbackAddress).contains(QStringLiteral("Store key in cache?")));
    // The console of the first connection did contain this question, so its absence also shows
    // that the old text has not been carried over.
    QVERIFY(!console(typedAddress).contains(QStringLiteral("Store key in cache?")));
    QCOMPARE(m_hostKeys.store.fingerprint(fallbackAddress), m_fallbackDevice->hostKeyFingerprint());
    QCOMPARE(m_hostKeys.store.fingerprint(typedAddress), m_typedDevice->hostKeyFingerprint());

    // bash's bracketed-paste switch and the other control sequences are read,
    // not shown, around a command as around the first prompt.
    type(typedAddress, QStringLiteral("ls --color=always -d / /tmp"));
    QTRY_VERIFY_WITH_TIMEOUT(console(typedAddress).contains(QStringLiteral("/tmp\n")), kDeviceTimeoutMs);
    for (const QString& address : {fallbackAddress, typedAddress})
    {
        // Looks for the rest of the sequence as well as for ESC itself: a parser that dropped only
        // the ESC would leave "[?2004" behind as text.
        QVERIFY2(!console(address).contains(QStringLiteral("[?2004")), qPrintable(console(address)));
        QVERIFY(!console(address).contains(QChar(0x1B)));
    }
}

void DeviceEndToEndTest::maintenanceButtonsReachTheDevice()
{
    const QString address = m_fallbackDevice->address();
    // Checked beforehand, since the file's absence after "Clear cache" proves nothing unless it
    // was there.
    QVERIFY(QFile::exists(m_fallbackDevice->hostPath(QStringLiteral("/var/cache/tvx/events.db"))));

    click(address, "internetUpdateButton");
    click(address, "restartButton");
    click(address, "updateTimeButton");
    click(address, "pushButton");
    click(address, "clearCacheButton");
    // The console also shows the typed line, but with the expression in it; "done-42" can come
    // only from the shell that worked it out. Sent last, it marks the point at which the results
    // of the clicks are read.
    type(address, QStringLiteral("echo done-$((6*7))"));
    QTRY_VERIFY_WITH_TIMEOUT(console(address).contains(QStringLiteral("done-42")), kDeviceTimeoutMs);

    QStringList commands;
    // Drops the directory after the tab: "killall tvx2<TAB>/root" becomes "killall tvx2".
    for (const QString& line : m_fallbackDevice->commands())
        commands.append(line.section(QLatin1Char('\t'), 0, 0));
    // Five clicks, four recorded commands: the update accounts for two, the restart and the clock
    // for one each. The other two buttons are checked by their effects below.
    QCOMPARE(commands.size(), 4);
    QCOMPARE(commands.mid(0, 3), (QStringList{"apt-get update", "apt-get -y dist-upgrade",
                                             "killall tvx2"}));
    // The time differs from run to run, so only its form is checked. The plus sign is escaped
    // because it belongs to the command and is no repetition.
    QVERIFY2(QRegularExpression(QStringLiteral("^date \\+%T -s \\d\\d:\\d\\d:\\d\\d$"))
                 .match(commands.at(3))
                 .hasMatch(),
             qPrintable(commands.at(3)));
    QVERIFY(console(address).contains(QStringLiteral("\"tvx.server.address\"")));
    QVERIFY(!QFile::exists(m_fallbackDevice->hostPath(QStringLiteral("/var/cache/tvx/events.db"))));
    QVERIFY(!QFile::exists(m_fallbackDevice->hostPath(QStringLiteral("/var/cache/tvx/tvx_cache.db"))));
    QVERIFY(m_typedDevice->commands().isEmpty());

    // "Update all machines from Internet" reaches both devices.
    QTest::mouseClick(child<QPushButton>(m_window.get(), "updateAllInternetButton"), Qt::LeftButton);
    // Two commands for each device: the typed one had none so far, the fallback one goes from four
    // to six.
    QTRY_VERIFY_WITH_TIMEOUT(m_typedDevice->commands().size() == 2, kDeviceTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_fallbackDevice->commands().size() == 6, kDeviceTimeoutMs);
    // In a session of its own: the cd of "Clear cache" holds only in the shell.
    QCOMPARE(m_fallbackDevice->commands().last(), QStringLiteral("apt-get -y dist-upgrade\t/root"));
}

void DeviceEndToEndTest::realTimeLogsFollowUntilCtrlC()
{
    const QString address = m_fallbackDevice->address();
    click(address, "realtimeLogsButton");
    // This text is already in the log, so seeing it means that the output has begun; only then are
    // new lines added.
    QTRY_VERIFY_WITH_TIMEOUT(console(address).contains(QStringLiteral("service started")),
                             kDeviceTimeoutMs);
    QVERIFY(m_fallbackDevice->appendToLog({QStringLiteral("live line one"), QStringLiteral("live line two")}));
    QTRY_VERIFY_WITH_TIMEOUT(console(address).contains(QStringLiteral("live line two")), kDeviceTimeoutMs);

    click(address, "controlButton");
    // The shell can answer this only after the running log command has ended, so "stopped-2" shows
    // that the interrupt arrived.
    type(address, QStringLiteral("echo stopped-$((1+1))"));
    QTRY_VERIFY_WITH_TIMEOUT(console(address).contains(QStringLiteral("stopped-2")), kDeviceTimeoutMs);
    QVERIFY(m_fallbackDevice->appendToLog({QStringLiteral("line after the interrupt")}));
    // The pause gives a log command that was still running time to print the new line. Without it,
    // the check for its absence could pass merely by being too early.
    type(address, QStringLiteral("sleep 1; echo later-$((2+2))"));
    QTRY_VERIFY_WITH_TIMEOUT(console(address).contains(QStringLiteral("later-4")), kDeviceTimeoutMs);
    QVERIFY(!console(address).contains(QStringLiteral("line after the interrupt")));
}

void DeviceEndToEndTest::rebootNoticeClosesOnlyThatTab()
{
    const QString typedAddress = m_typedDevice->address();
    type(m_fallbackDevice->address(), QStringLiteral("reboot"));
    // Of the three tabs, the General tab and that of the typed device remain.
    QTRY_COMPARE_WITH_TIMEOUT(tabs()->count(), 2, kDeviceTimeoutMs);
    QCOMPARE(tabs()->tabText(1), typedAddress);
    // The directory is the one "Clear cache" changed to two functions earlier, which shows that
    // the same shell has been in use since then.
    QCOMPARE(m_fallbackDevice->commands().last(), QStringLiteral("reboot\t/var/cache/tvx"));

    // The other device goes on answering.
    type(typedAddress, QStringLiteral("echo alive-$((3*3))"));
    QTRY_VERIFY_WITH_TIMEOUT(console(typedAddress).contains(QStringLiteral("alive-9")), kDeviceTimeoutMs);
}

void DeviceEndToEndTest::endedTabWaitsForReconnect()
{
    const QString address = m_typedDevice->address();
    type(address, QStringLiteral("exit"));
    // The notice must be the last text in the console, so it has to come after everything the
    // shell printed on its way out.
    QTRY_VERIFY_WITH_TIMEOUT(
        console(address).endsWith(QStringLiteral("The connection to %1 has ended.\n").arg(address)),
        kDeviceTimeoutMs);
    // Unlike after a reboot, the tab stays open.
    QCOMPARE(tabs()->count(), 2);
    // Nothing can be sent to the dead shell; Reconnect starts a new one in the same tab.
    auto* restart = child<QPushButton>(page(address), "restartButton");
    auto* reconnect = child<QPushButton>(page(address), "reconnectButton");
    QVERIFY(!restart->isEnabled());
    QVERIFY(!child<QLineEdit>(page(address), "inputEdit")->isEnabled());
    QVERIFY(reconnect->isVisibleTo(page(address)) && reconnect->isEnabled());

    // The tab keeps its earlier text, so a prompt is already there and a search for one would
    // succeed at once. Only a growing count proves that a new shell has started.
    const int prompts = console(address).count(kShellPrompt);
    QTest::mouseClick(reconnect, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(console(address).count(kShellPrompt) > prompts, kDeviceTimeoutMs);
    QVERIFY(restart->isEnabled());
    QVERIFY(!reconnect->isVisibleTo(page(address)));
    QCOMPARE(tabs()->count(), 2);
    // Still the two commands of the update of all machines: reconnecting sends none of its own.
    // The third, after the click below, comes from the new shell.
    QCOMPARE(m_typedDevice->commands().size(), 2);
    click(address, "restartButton");
    QTRY_COMPARE_WITH_TIMEOUT(m_typedDevice->commands().size(), 3, kDeviceTimeoutMs);
    QCOMPARE(m_typedDevice->commands().last().section(QLatin1Char('\t'), 0, 0),
             QStringLiteral("killall tvx2"));
}

void DeviceEndToEndTest::refusesAChangedHostKey()
{
    // Brought up again, the device has a new host key: a device that was
    // replaced, or a machine that pretends to be it.
    const QString address = m_typedDevice->address();
    const QString firstKey = m_hostKeys.store.fingerprint(address);
    // down() has to come before up(), as it ends the running device and lets the next start make
    // new keys.
    m_typedDevice->down();
    QString error;
    QVERIFY2(m_typedDevice->up(&error), qPrintable(error));
    // Makes sure that the key really differs; with an equal key, the refusal below would not be
    // tested.
    QVERIFY(m_typedDevice->hostKeyFingerprint() != firstKey);

    connectTo({address});
    QTRY_VERIFY_WITH_TIMEOUT(console(address).contains(QStringLiteral("connection was refused")),
                             kDeviceTimeoutMs);
    // The message has to name the file that holds the known keys, so the user can find the entry
    // in question.
    QVERIFY(console(address).contains(m_hostKeys.store.path()));
    QVERIFY(!console(address).contains(kShellPrompt));
    // The refusal comes before the password prompt, so the password is not given to a host with
    // the wrong key.
    QVERIFY(!console(address).contains(QStringLiteral("password: ")));
    // The refused key must not replace the stored one, or the next attempt would be accepted.
    QCOMPARE(m_hostKeys.store.fingerprint(address), firstKey);
    // This device had recorded three commands before, so the check also relies on a new start
    // beginning with an empty command log.
    QVERIFY(m_typedDevice->commands().isEmpty());
}

QTEST_MAIN(DeviceEndToEndTest)
#include "tst_device_e2e.moc"
