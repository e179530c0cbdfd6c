/*
 * Operates the main window as a user would and checks the results both on screen and in the
 * devices' files and recorded commands. initTestCase() sets up a private home and working
 * directory, starts the devices and opens the window. Later functions build on earlier ones: the
 * scan fills the address list, connecting opens the tabs, and the package list and command records
 * of the single update carry over into the update of all. Copies and shells answer in their own
 * time, so most results are polled for with a time limit.
 */
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringListModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "MainWindow.h"
#include "EndToEnd.h"
#include "MemoryPasswordStore.h"
#include "SimulatedDevice.h"
#include "SystemProcessFactory.h"
#include "TemporaryHostKeys.h"
#include "device/MachinePage.h"
#include "settings/TvxSettingsForm.h"

#include <unistd.h>

namespace
{

// An upper bound for each poll. The QTRY macros go on as soon as their condition holds, so the
// full 20 seconds pass only on failure.
constexpr int kDeviceTimeoutMs = 20000;
// Set on both devices and entered in the main window, so the two sides agree.
const QString kPassword = QStringLiteral("copy-Pw3");
const QString kShellPrompt = QStringLiteral("root@tvx-sim:");
// The second name holds a blank and a shell command; it must reach dpkg as
// one file name, with nothing in it run.
const QStringList kPackageNames{QStringLiteral("tvx2_2.1-1_all.deb"),
                                QStringLiteral("tvx2 tools;touch injected.deb")};

// A file that cannot be opened reads as empty, which lets a poll start before a copy has created
// its target.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList commandLines(const SimulatedDevice& device)
{
    QStringList lines;
    // Each record is the command, a tab and the directory it ran in; this keeps the part before
    // the tab.
    for (const QString& line : device.commands())
        lines.append(line.section(QLatin1Char('\t'), 0, 0));
    return lines;
}

// Real child processes; remembers the last one it made.
class RecordingProcessFactory : public SystemProcessFactory
{
public:
    QProcess* create() override
    {
        QProcess* process = SystemProcessFactory::create();
        last = process;
        return process;
    }

    // Does not own the process and turns null when the process object is deleted, which
    // copyOfAClosedTabEnds() waits for.
    QPointer<QProcess> last;
};

}  // namespace

// Scan, package updates, log download and the settings editor against two
// simulated devices, with the real pscp and a stand-in scanner. The test
// functions run in order and share the connections made by the second.
class TransfersEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void scanFindsExactlyTheDevices();
    void connectsToTheFoundDevices();
    void updatesOneDeviceFromPackages();
    void updatesAllDevicesFromPackages();
    void downloadsLogsIntoChosenDirectory();
    void editsAndUploadsSettings();
    void copyOfAClosedTabEnds();

private:
    MachinePage* page(const SimulatedDevice& device) const;
    QString console(const SimulatedDevice& device) const;
    void click(const SimulatedDevice& device, const char* button) const;
    static QWidget* visibleWindow(const char* className);

    QTemporaryDir m_home;
    QTemporaryDir m_workingDir;
    QTemporaryDir m_packageDir;
    std::unique_ptr<SimulatedDevice> m_first;
    std::unique_ptr<SimulatedDevice> m_second;
    MemoryPasswordStore m_store;
    RecordingProcessFactory m_processes;
    TemporaryHostKeys m_hostKeys;
    // Built from m_store, m_processes and m_hostKeys and declared after them, so it would also be
    // destroyed before them.
    std::unique_ptr<MainWindow> m_window;
};

MachinePage* TransfersEndToEndTest::page(const SimulatedDevice& device) const
{
    // Looked up afresh on every call, because tabs come and go during the run. A missing tab ends
    // the run, even from inside a poll.
    MachinePage* machinePage =
        devicePage(child<QTabWidget>(m_window.get(), "tabWidget"), device.address());
    if (!machinePage)
        qFatal("no tab for %s", qPrintable(device.address()));
    return machinePage;
}

QString TransfersEndToEndTest::console(const SimulatedDevice& device) const
{
    return child<QPlainTextEdit>(page(device), "outputEdit")->toPlainText();
}

void TransfersEndToEndTest::click(const SimulatedDevice& device, const char* button) const
{
    QTest::mouseClick(child<QPushButton>(page(device), button), Qt::LeftButton);
}

// Finds a window the test has no pointer to. inherits() accepts subclasses too, and null for no
// match makes the call fit for polling.
QWidget* TransfersEndToEndTest::visibleWindow(const char* className)
{
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
    {
        if (window->inherits(className) && window->isVisible())
            return window;
    }
    return nullptr;
}

void TransfersEndToEndTest::initTestCase()
{
    // Skipping in initTestCase() skips every test function of the class.
    if (::geteuid() != 0)
        QSKIP("The simulated devices need root for their namespaces and mounts.");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pscp")).isEmpty(),
             "pscp is missing (putty-tools)");
    QVERIFY(m_home.isValid() && m_workingDir.isValid() && m_packageDir.isValid());
    // PuTTY keeps its host keys below HOME; each run starts without any.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QVERIFY(QDir::setCurrent(m_workingDir.path()));
    // Relative to the directory just set, so the order matters; the copy below also needs this
    // directory to exist, as QFile::copy() does not create it.
    QVERIFY(QDir::current().mkdir(QStringLiteral("scanner")));
    QVERIFY(QFile::copy(QStringLiteral(TVX_SCANNER_STANDIN),
                        QStringLiteral("scanner/hostvane_console")));

    // The address is what tells the devices apart later, since tabs are found by it.
    m_first = std::make_unique<SimulatedDevice>(SimulatedDevice::loopbackAddress(0), kPassword);
    m_second = std::make_unique<SimulatedDevice>(SimulatedDevice::loopbackAddress(1), kPassword);
    QString error;
    QVERIFY2(m_first->up(&error), qPrintable(error));
    QVERIFY2(m_second->up(&error), qPrintable(error));

    m_window = std::make_unique<MainWindow>(m_store, m_processes, m_hostKeys.store);
    m_window->show();
    // Polled, as the action need not be enabled yet when show() returns. The tests start only once
    // it is.
    QTRY_VERIFY(child<QAction>(m_window.get(), "actionPasswords")->isEnabled());
}

void TransfersEndToEndTest::cleanupTestCase()
{
    // The window goes first, while the devices are still up. Deferred deletions are then carried
    // out by hand, since no event loop is left to do it. Resetting an empty pointer does nothing,
    // so this also works if setup stopped early.
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_first.reset();
    m_second.reset();
}

void TransfersEndToEndTest::scanFindsExactlyTheDevices()
{
    // The scanner also reports a foreign maker, the maker in lower case and a
    // row one field short; none of them may appear.
    child<QLineEdit>(m_window.get(), "addressRangeEdit")
        ->setText(m_first->address() + "/32," + m_second->address() + "/32");
    auto* scanButton = child<QPushButton>(m_window.get(), "scanButton");
    QTest::mouseClick(scanButton, Qt::LeftButton);
    // The button being enabled again marks the end of the scan; the list is read only after that.
    QTRY_VERIFY_WITH_TIMEOUT(scanButton->isEnabled(), kDeviceTimeoutMs);
    // An exact match, so an extra row or another order fails as well.
    QCOMPARE(child<QPlainTextEdit>(m_window.get(), "addressEdit")->toPlainText(),
             m_first->address() + '\n' + m_second->address() + '\n');
}

void TransfersEndToEndTest::connectsToTheFoundDevices()
{
    child<QLineEdit>(m_window.get(), "passwordEdit")->setText(kPassword);
    QTest::mouseClick(child<QPushButton>(m_window.get(), "connectButton"), Qt::LeftButton);
    // The tabs must exist by the time the click returns, because console() goes through page(),
    // which aborts for a missing one. Only the prompt may take time.
    QTRY_VERIFY_WITH_TIMEOUT(console(*m_first).contains(kShellPrompt), kDeviceTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(console(*m_second).contains(kShellPrompt), kDeviceTimeoutMs);
}

void TransfersEndToEndTest::updatesOneDeviceFromPackages()
{
    QStringList paths;
    for (const QString& name : kPackageNames)
    {
        // Each file contains its own name, so mixing up the two would show in the comparison
        // below. It is closed at the end of each pass, before the upload starts.
        QFile package(m_packageDir.filePath(name));
        QVERIFY(package.open(QIODevice::WriteOnly));
        package.write("!<arch>\n" + name.toUtf8());
        paths.append(package.fileName());
    }
    // Fills the list through its model, so no file chooser is needed.
    auto* model = qobject_cast<QStringListModel*>(
        child<QListView>(m_window.get(), "packagesListView")->model());
    QVERIFY(model);
    model->setStringList(paths);

    click(*m_first, "packageUpdateButton");
    // The recorded command has the names joined by blanks without quotes: "dpkg -i
    // tvx2_2.1-1_all.deb tvx2 tools;touch injected.deb".
    const QString install = QStringLiteral("dpkg -i ") + kPackageNames.join(QLatin1Char(' '));
    QTRY_VERIFY_WITH_TIMEOUT(commandLines(*m_first).contains(install), kDeviceTimeoutMs);
    // dpkg ran in /tmp, where both packages arrived whole.
    QCOMPARE(m_first->commands().last(), install + QStringLiteral("\t/tmp"));
    for (const QString& name : kPackageNames)
    {
        QCOMPARE(readFile(m_first->hostPath("/tmp/" + name)),
                 readFile(m_packageDir.filePath(name)));
    }
    // Had a shell split the second name at its semicolon, touch would have run in /tmp and left
    // this file.
    QVERIFY(!QFile::exists(m_first->hostPath(QStringLiteral("/tmp/injected.deb"))));
    // The button on a device's page must concern that device alone.
    QVERIFY(commandLines(*m_second).isEmpty());
}

void TransfersEndToEndTest::updatesAllDevicesFromPackages()
{
    QTest::mouseClick(child<QPushButton>(m_window.get(), "updateAllFromPackages"), Qt::LeftButton);
    const QString install = QStringLiteral("dpkg -i ") + kPackageNames.join(QLatin1Char(' '));
    // Whole lists are compared: one install here, but two on the first device, whose record still
    // holds the one from the previous test.
    QTRY_COMPARE_WITH_TIMEOUT(commandLines(*m_second), QStringList{install}, kDeviceTimeoutMs);
    // The extra parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    QTRY_COMPARE_WITH_TIMEOUT(commandLines(*m_first), (QStringList{install, install}),
                              kDeviceTimeoutMs);
    // The name with the blank and the semicolon is the harder of the two, so that is the one
    // compared on the second device.
    QCOMPARE(readFile(m_second->hostPath("/tmp/" + kPackageNames.at(1))),
             readFile(m_packageDir.filePath(kPackageNames.at(1))));
}

void TransfersEndToEndTest::downloadsLogsIntoChosenDirectory()
{
    QTemporaryDir target;
    QVERIFY(target.isValid());
    // A line this fresh proves that the log is fetched at the time of the click.
    QVERIFY(m_first->appendToLog({QStringLiteral("a line written just before the download")}));

    click(*m_first, "downloadLogsButton");
    QFileDialog* chooser = nullptr;
    // The assignment sits inside the poll, so the same expression waits for the chooser and keeps
    // the pointer to it.
    QTRY_VERIFY((chooser = qobject_cast<QFileDialog*>(visibleWindow("QFileDialog"))));
    chooser->setDirectory(target.path());
    // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
    // virtual, so the file dialog's own version still runs.
    static_cast<QDialog*>(chooser)->accept();

    for (const QString& log : {QStringLiteral("tvx.log"), QStringLiteral("tvx.log.1")})
    {
        const QString devicePath = QStringLiteral("/var/log/tvx/") + log;
        // A half-copied file differs from the device's, so the poll goes on until the copy is
        // complete.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(target.filePath(log)),
                                  readFile(m_first->hostPath(devicePath)), kDeviceTimeoutMs);
    }
    // readFile() gives empty data for a file it cannot open, so finding the line shows that real
    // content came over.
    QVERIFY(readFile(target.filePath(QStringLiteral("tvx.log")))
                .contains("a line written just before the download"));
}

void TransfersEndToEndTest::editsAndUploadsSettings()
{
    const QString deviceFile = m_second->hostPath(QStringLiteral("/etc/tvx_config.json"));
    // Compared as parsed objects, so layout and key order do not matter. It also serves as the
    // expected content of the first device's file at the end, since both start out with equal
    // settings.
    const QJsonObject before = QJsonDocument::fromJson(readFile(deviceFile)).object();
    QVERIFY(!before.isEmpty());

    click(*m_second, "changeSettingsButton");
    // Not polled: the form must be open when the click returns. Its rows follow once the file has
    // been fetched.
    auto* form = qobject_cast<TvxSettingsForm*>(visibleWindow("TvxSettingsForm"));
    QVERIFY(form);
    auto* table = child<QTableWidget>(form, "settingsTable");
    // The string members whose keys name tvx.server; the number is not offered.
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 2, kDeviceTimeoutMs);
    // The rows are in key order: after "tvx.server" the full stop sorts before the capital B.
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("tvx.server.address"));
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("tvx.serverBackup"));
    const QString address = QStringLiteral("https://tvx2.example.invalid:9443");
    table->item(0, 1)->setText(address);

    QTest::mouseClick(child<QPushButton>(form, "saveButton"), Qt::LeftButton);
    // The form closing is the sign that the upload is done, so the device's file is read only
    // after it.
    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), kDeviceTimeoutMs);

    // Starts from the old content and changes one member, so losing or altering any other,
    // including the number the table leaves out, fails the test. QJsonObject hands out copies, so
    // the inner object has to be put back.
    QJsonObject expected = before;
    QJsonObject settings = expected.value(QStringLiteral("Settings")).toObject();
    settings.insert(QStringLiteral("tvx.server.address"), address);
    expected.insert(QStringLiteral("Settings"), settings);
    QCOMPARE(QJsonDocument::fromJson(readFile(deviceFile)).object(), expected);
    // The other device's file is untouched.
    QCOMPARE(
        QJsonDocument::fromJson(readFile(m_first->hostPath(QStringLiteral("/etc/tvx_config.json"))))
            .object(),
        before);
}

void TransfersEndToEndTest::copyOfAClosedTabEnds()
{
    // The tab goes before the device asks the copy for the password, so
    // nobody answers it; the copy must give up rather than wait for ever.
    click(*m_first, "changeSettingsButton");
    // Taken right after the click, because last is overwritten by the next process the factory
    // makes.
    const QPointer<QProcess> copy = m_processes.last;
    QVERIFY(copy);
    QCOMPARE(copy->program(), QStringLiteral("pscp"));
    auto* tabs = child<QTabWidget>(m_window.get(), "tabWidget");
    // Emits what the tab widget sends when a tab's close button is clicked. From here on
    // page(*m_first) would abort the run, so no later test may use that tab.
    emit tabs->tabCloseRequested(tabs->indexOf(page(*m_first)));
    // Deferred deletions otherwise wait for the event loop, and the tab is checked right below
    // without polling. The second pass takes care of deletions posted during the first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!devicePage(tabs, m_first->address()));
    // Null means that the process object itself has been deleted, not merely that the program has
    // ended.
    QTRY_VERIFY_WITH_TIMEOUT(!copy, kDeviceTimeoutMs);
}

QTEST_MAIN(TransfersEndToEndTest)
#include "tst_transfers_e2e.moc"
