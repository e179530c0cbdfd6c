#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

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

// The tool against a dozen simulated devices at once, with the real PuTTY tools.
class FleetEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void keepsEveryHostKeyWhenManyConnectAtOnce();

private:
    QTabWidget* tabs() const { return child<QTabWidget>(m_window.get(), "tabWidget"); }
    QString console(const QString& address) const;
    QStringList addresses() const;

    QTemporaryDir m_home;
    QTemporaryDir m_workingDir;
    std::vector<std::unique_ptr<SimulatedDevice>> m_devices;
    MemoryPasswordStore m_store;
    SystemProcessFactory m_processes;
    TemporaryHostKeys m_hostKeys;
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
    QVERIFY(m_home.isValid() && m_workingDir.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QVERIFY(QDir::setCurrent(m_workingDir.path()));

    for (int i = 0; i < kDevices; ++i)
    {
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

QTEST_MAIN(FleetEndToEndTest)
#include "tst_fleet_e2e.moc"
