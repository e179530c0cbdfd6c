#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "FakeProcessFactory.h"
#include "LogCapture.h"
#include "TemporaryHostKeys.h"
#include "MainCtrl.h"
#include "MainWindow.h"
#include "MemoryPasswordStore.h"
#include "ScanOutput.h"

namespace
{

// An upper bound only: the waits return as soon as their condition holds, so a scan uses up this
// time only when it fails to end.
constexpr int kScanTimeoutMs = 10000;

}  // namespace

class NetworkScanTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void parsesRows_data();
    void parsesRows();
    void reportsMatchingRowsOfTheScanner_data();
    void reportsMatchingRowsOfTheScanner();
    void scannerThatCannotStartEndsTheScan();
    void scanButtonFillsAddressBox();
    void scanButtonComesBackWithoutScanner();

private:
    // The tool looks for its scanner below its working directory.
    void installScanner();
    std::unique_ptr<MainWindow> showWindow();

    // Read once, before init() changes the working directory for the first time; cleanup() goes
    // back to it.
    QString m_originalDirectory;
    std::unique_ptr<QTemporaryDir> m_workDir;
    // One test object serves all tests, so this member and the next two carry over from test to
    // test, unlike the directory and the log lines.
    MemoryPasswordStore m_store;
    FakeProcessFactory m_processes;
    TemporaryHostKeys m_hostKeys;
};

void NetworkScanTest::initTestCase()
{
    captureLogLines();
    m_originalDirectory = QDir::currentPath();
}

void NetworkScanTest::init()
{
    // Runs before every data row too. Without it the second row of
    // reportsMatchingRowsOfTheScanner() would count two table headers instead of one.
    capturedLogLines().clear();
    m_workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_workDir->isValid());
    QVERIFY(QDir::setCurrent(m_workDir->path()));
}

void NetworkScanTest::cleanup()
{
    // Leave the directory before deleting it: some platforms refuse to remove a current directory.
    QVERIFY(QDir::setCurrent(m_originalDirectory));
    m_workDir.reset();
}

void NetworkScanTest::installScanner()
{
    QVERIFY(QDir(m_workDir->path()).mkdir(QStringLiteral("scanner")));
    QVERIFY(QFile::copy(QStringLiteral(TVX_SCANNER_STANDIN),
                        m_workDir->filePath(QStringLiteral("scanner/hostvane_console"))));
}

// The caller owns the window, which is therefore destroyed at the end of the test, before
// cleanup() removes the directory.
std::unique_ptr<MainWindow> NetworkScanTest::showWindow()
{
    auto window = std::make_unique<MainWindow>(m_store, m_processes, m_hostKeys.store);
    window->show();
    return window;
}

// Counted from 1, the address is the fifth field and the maker the eighth. A row counts when it
// has at least eight fields and the eighth contains "Zintrox" in this spelling.
void NetworkScanTest::parsesRows_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<QStringList>("addresses");

    QTest::newRow("eight fields") << "a|b|c|d|10.0.0.7|e|f|Zintrox Ltd.\r\n"
                                  << QStringList{"10.0.0.7"};
    // Address and maker are both there, but without an eighth field the row is dropped.
    QTest::newRow("seven fields") << "a|b|c|10.0.0.7|10.0.0.7|Zintrox|Zintrox\r\n"
                                  << QStringList{};
    QTest::newRow("nine fields") << "a|b|c|d|10.0.0.7|e|f|Zintrox|g" << QStringList{"10.0.0.7"};
    QTest::newRow("maker in lower case") << "a|b|c|d|10.0.0.7|e|f|zintrox ltd.\r\n"
                                         << QStringList{};
    // The name counts from 0: the eighth field is empty, and the maker in the ninth is ignored.
    QTest::newRow("maker only in field 8") << "a|b|c|d|10.0.0.7|e|f||Zintrox\r\n" << QStringList{};
    QTest::newRow("blanks around the address, text around the maker")
        << "a|b|c|d|  10.0.0.7\t|e|f| The Zintrox Ltd. Co \r\n" << QStringList{"10.0.0.7"};
    // Were empty fields skipped, this row would shrink to two fields and its address would be
    // lost.
    QTest::newRow("empty fields kept") << "||||10.0.0.8|||Zintrox" << QStringList{"10.0.0.8"};
    // The parser reports rows, not distinct machines: duplicates stay in its result.
    QTest::newRow("same address twice")
        << "a|b|c|d|10.0.0.7|e|f|Zintrox\r\na|b|c|d|10.0.0.7|e|f|Zintrox\r\n"
        << QStringList{"10.0.0.7", "10.0.0.7"};
    // The heading falls out because its eighth field is "Manufacturer", the third row because its
    // maker is "Other". The extra CR must neither spoil a row nor add one.
    QTest::newRow("rows ending in CR CR LF")
        << "h|h|h|h|IP|h|h|Manufacturer\r\r\na|b|c|d|10.0.0.1|e|f|Zintrox\r\r\n"
           "a|b|c|d|10.0.0.2|e|f|Other\r\r\na|b|c|d|10.0.0.3|e|f|Zintrox\r\r\n"
        << QStringList{"10.0.0.1", "10.0.0.3"};
    QTest::newRow("row without a line end") << "a|b|c|d|10.0.0.9|e|f|Zintrox"
                                            << QStringList{"10.0.0.9"};
    // This row and the next are one line cut in two. Each call judges its chunk alone: here the
    // maker reads "Zin", and the rest has a single field. A caller has to join the pieces first.
    QTest::newRow("first piece of a split row") << "a|b|c|d|10.0.0.7|e|f|Zin" << QStringList{};
    QTest::newRow("second piece of a split row") << "trox\r\n" << QStringList{};
    QTest::newRow("empty chunk") << "" << QStringList{};
}

void NetworkScanTest::parsesRows()
{
    QFETCH(QString, chunk);
    QFETCH(QStringList, addresses);
    QCOMPARE(parseScanOutput(chunk), addresses);
}

void NetworkScanTest::reportsMatchingRowsOfTheScanner_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<QStringList>("addresses");

    // A /32 range holds one address, so two ranges give two addresses, expected in the order of
    // the ranges.
    QTest::newRow("two ranges") << "127.0.0.2/32,127.0.0.3/32"
                                << QStringList{"127.0.0.2", "127.0.0.3"};
    // Nothing is found, yet the scanner must still run, print its table and finish.
    QTest::newRow("empty range") << "" << QStringList{};
}

void NetworkScanTest::reportsMatchingRowsOfTheScanner()
{
    QFETCH(QString, range);
    QFETCH(QStringList, addresses);
    installScanner();

    MainCtrl mainCtrl(m_processes, m_hostKeys.store);
    QStringList found;
    connect(&mainCtrl, &MainCtrl::machineFoundFromNetwork, this,
            [&](const QString& address) { found.append(address); });
    QSignalSpy finished(&mainCtrl, &MainCtrl::networkScanFinished);
    QSignalSpy failed(&mainCtrl, &MainCtrl::networkScanFailed);

    mainCtrl.scanNetwork(range);
    QVERIFY(finished.wait(kScanTimeoutMs));
    // The list is compared as soon as the end is signalled, so every address has to be reported
    // before networkScanFinished.
    QCOMPARE(found, addresses);
    QCOMPARE(failed.count(), 0);
    // The scanner accepted its argument, or it would not have printed its table.
    QVERIFY2(capturedLogLines().filter(QStringLiteral("Status|Name")).size() == 1,
             qPrintable(capturedLogLines().join(QLatin1Char('\n'))));
    QCOMPARE(capturedLogLines().filter(QStringLiteral("Finished scanning.")).size(), 1);
    // Lets the event loop run on, so that a second finished signal would be counted below.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
}

void NetworkScanTest::scannerThatCannotStartEndsTheScan()
{
    MainCtrl mainCtrl(m_processes, m_hostKeys.store);
    QSignalSpy finished(&mainCtrl, &MainCtrl::networkScanFinished);
    QSignalSpy failed(&mainCtrl, &MainCtrl::networkScanFailed);

    mainCtrl.scanNetwork(QStringLiteral("127.0.0.2/32"));
    // Polls the count instead of calling finished.wait(), which would miss a signal already
    // emitted inside scanNetwork().
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kScanTimeoutMs);
    // A failed start emits both signals, so whoever waits for the end of a scan needs to watch
    // networkScanFinished alone.
    QCOMPARE(failed.count(), 1);
    QVERIFY(!failed.at(0).at(0).toString().isEmpty());
    QCOMPARE(capturedLogLines().filter(QStringLiteral("could not be started")).size(), 1);
}

void NetworkScanTest::scanButtonFillsAddressBox()
{
    installScanner();
    const std::unique_ptr<MainWindow> window = showWindow();
    auto* scanButton = window->findChild<QPushButton*>(QStringLiteral("scanButton"));
    auto* addressEdit = window->findChild<QPlainTextEdit*>(QStringLiteral("addressEdit"));
    // An address from before, which the scan has to replace and not append to.
    addressEdit->setPlainText(QStringLiteral("10.0.0.99\n"));
    window->findChild<QLineEdit*>(QStringLiteral("addressRangeEdit"))
        ->setText(QStringLiteral("127.0.0.4/32"));

    QTest::mouseClick(scanButton, Qt::LeftButton);
    // Checked before the event loop runs again: the click itself must lock the button, or a second
    // scan could be started.
    QCOMPARE(scanButton->text(), QStringLiteral("Scan in progress..."));
    QVERIFY(!scanButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(scanButton->isEnabled(), kScanTimeoutMs);
    QCOMPARE(scanButton->text(), QStringLiteral("Scan"));
    QCOMPARE(addressEdit->toPlainText(), QStringLiteral("127.0.0.4\n"));
    QVERIFY(!window->findChild<QMessageBox*>());
}

void NetworkScanTest::scanButtonComesBackWithoutScanner()
{
    const std::unique_ptr<MainWindow> window = showWindow();
    auto* scanButton = window->findChild<QPushButton*>(QStringLiteral("scanButton"));
    auto* addressEdit = window->findChild<QPlainTextEdit*>(QStringLiteral("addressEdit"));

    QTest::mouseClick(scanButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(scanButton->isEnabled(), kScanTimeoutMs);
    QCOMPARE(scanButton->text(), QStringLiteral("Scan"));
    QVERIFY(addressEdit->toPlainText().isEmpty());
    // Said in a message over the window, not in the box the addresses go to.
    auto* message = window->findChild<QMessageBox*>();
    QVERIFY(message);
    // Polled, as the message may exist before it is on the screen.
    QTRY_VERIFY(message->isVisible());
    QVERIFY2(message->text().contains(QStringLiteral("could not be started")),
             qPrintable(message->text()));
    message->accept();
    // The closed message may be deleted later. It has to be gone here, or the last check of this
    // test would find it again.
    QTRY_VERIFY(!window->findChild<QMessageBox*>());

    // The next scan says nothing of the kind.
    installScanner();
    // The same window scans again, which shows that a failed start leaves no lasting state behind.
    QTest::mouseClick(scanButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(scanButton->isEnabled(), kScanTimeoutMs);
    QVERIFY(!window->findChild<QMessageBox*>());
}

QTEST_MAIN(NetworkScanTest)
#include "tst_networkscan.moc"
