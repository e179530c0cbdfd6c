/*
 * Operates the main window as a user would, clicking its real buttons and reading back tabs, texts
 * and dialogs. Each test gets a new window from init() and loses it in cleanup(), while the
 * password store, the process factory and the host keys are shared by all tests of the run.
 * Widgets are looked up by object name through child(), so renaming one in the form stops the run.
 * Results that need the event loop, such as a dialog appearing or a closed tab going away, are
 * awaited with the QTRY macros; the others are compared straight after the click.
 */
#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#include "FakeProcessFactory.h"
#include "TemporaryHostKeys.h"
#include "MainWindow.h"
#include "MemoryPasswordStore.h"

namespace
{

// The side of the close button depends on the platform's style. Asking tabButton() for the wrong
// side returns null even though the tab can be closed.
QTabBar::ButtonPosition closeButtonSide(QTabBar* tabBar)
{
    return static_cast<QTabBar::ButtonPosition>(
        tabBar->style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, tabBar));
}

}  // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsTitleAndKeepsItsSize();
    void generalTabCannotBeClosed();
    void generalPageStaysPutWhenDeviceTabsAppear();
    void closingDeviceTabRemovesItsMachine();
    void connectReplacesDeviceTabs_data();
    void connectReplacesDeviceTabs();
    void packageChooserReplacesList();
    void scanButtonShowsScanInProgress();
    void deviceTabsShowTheirShellsState();
    void helpMenuShowsAboutBox();

private:
    // Searches the whole widget tree of the window. A missing name aborts the run through qFatal,
    // because QVERIFY returns without a value and can't be used in a function that returns a
    // pointer.
    template <typename T>
    T* child(const char* name) const
    {
        T* widget = m_window->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no %s in the main window", name);
        return widget;
    }
    QStringList tabTexts() const;
    void connectTo(const QString& addresses);

    MemoryPasswordStore m_store;
    // Keeps the processes started by earlier tests as well, so a test has to find its own at the
    // end of the starts list.
    FakeProcessFactory m_processes;
    TemporaryHostKeys m_hostKeys;
    // Declared last so that it is destroyed first: the window is built on the three members above.
    std::unique_ptr<MainWindow> m_window;
};

void MainWindowTest::initTestCase()
{
    // Has to run before the first window is built, as the window title and the About box are
    // expected to show both values.
    QCoreApplication::setApplicationName(QStringLiteral("TVX2 - Helper Tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1.0"));
}

void MainWindowTest::init()
{
    m_window = std::make_unique<MainWindow>(m_store, m_processes, m_hostKeys.store);
    m_window->show();
    // Mouse clicks and size checks need a window that is really on screen and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void MainWindowTest::cleanup()
{
    m_window.reset();
    // Delivers the deletions the window has left behind, so that none of them runs in the middle
    // of the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QStringList MainWindowTest::tabTexts() const
{
    auto* tabs = child<QTabWidget>("tabWidget");
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts.append(tabs->tabText(i));
    return texts;
}

void MainWindowTest::connectTo(const QString& addresses)
{
    child<QPlainTextEdit>("addressEdit")->setPlainText(addresses);
    // Goes through the button's clicked signal. The new tabs are there when the click returns,
    // which connectReplacesDeviceTabs() relies on.
    QTest::mouseClick(child<QPushButton>("connectButton"), Qt::LeftButton);
}

void MainWindowTest::showsTitleAndKeepsItsSize()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("TVX2 - Helper Tool v.1.0.1.0"));
    QCOMPARE(m_window->objectName(), QStringLiteral("MainWindow"));
    // Equal minimum and maximum sizes are what makes the window impossible to resize.
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
    QCOMPARE(m_window->width(), 739);
    // The form keeps its 739 by 473; the menu bar sits above it.
    QCOMPARE(m_window->centralWidget()->size(), QSize(739, 473));
    QVERIFY(
        !(m_window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(tabTexts(), QStringList{QStringLiteral("General")});
    QCOMPARE(child<QTabWidget>("tabWidget")->currentIndex(), 0);
    // The caption starts with a trailing blank. After a scan has ended it is "Scan" without one.
    QCOMPARE(child<QPushButton>("scanButton")->text(), QStringLiteral("Scan "));
    QCOMPARE(child<QLineEdit>("passwordEdit")->echoMode(), QLineEdit::Password);
}

void MainWindowTest::generalTabCannotBeClosed()
{
    // Adds a closable tab, so the missing button on tab 0 can be told apart from a tab bar that
    // has no close buttons at all.
    connectTo(QStringLiteral("10.0.0.1"));
    QTabBar* tabBar = child<QTabWidget>("tabWidget")->tabBar();
    const QTabBar::ButtonPosition closeSide = closeButtonSide(tabBar);

    QVERIFY(tabBar->tabsClosable());
    // Tab 0 may hold a blank to keep its height, but nothing to click.
    QVERIFY(!qobject_cast<QAbstractButton*>(tabBar->tabButton(0, QTabBar::LeftSide)));
    QVERIFY(!qobject_cast<QAbstractButton*>(tabBar->tabButton(0, QTabBar::RightSide)));
    QVERIFY(tabBar->tabButton(1, closeSide));
}

void MainWindowTest::generalPageStaysPutWhenDeviceTabsAppear()
{
    // Position and size are taken relative to the window, so a tab bar that grows when the first
    // close button appears would show as a page that has moved down or shrunk.
    auto* generalTab = child<QWidget>("generalTab");
    const QRect before(generalTab->mapTo(m_window.get(), QPoint(0, 0)), generalTab->size());

    connectTo(QStringLiteral("10.0.0.1"));
    // Layout changes are posted as events. Without this the page would be measured before they
    // take effect.
    QCoreApplication::processEvents();
    QCOMPARE(QRect(generalTab->mapTo(m_window.get(), QPoint(0, 0)), generalTab->size()), before);
}

void MainWindowTest::closingDeviceTabRemovesItsMachine()
{
    connectTo(QStringLiteral("10.0.0.1\n10.0.0.2\n10.0.0.3"));
    QTabBar* tabBar = child<QTabWidget>("tabWidget")->tabBar();
    const QTabBar::ButtonPosition closeSide = closeButtonSide(tabBar);
    auto* closeButton = qobject_cast<QAbstractButton*>(tabBar->tabButton(2, closeSide));
    QVERIFY(closeButton);

    QTest::mouseClick(closeButton, Qt::LeftButton);
    // The tab goes with the page, once its controller has been deleted.
    QTRY_COMPARE(tabTexts(), (QStringList{"General", "10.0.0.1", "10.0.0.3"}));

    // Tab 2 now belongs to the third device: the list lost position 1 only.
    auto* secondClose = qobject_cast<QAbstractButton*>(tabBar->tabButton(2, closeSide));
    QVERIFY(secondClose);
    QTest::mouseClick(secondClose, Qt::LeftButton);
    QTRY_COMPARE(tabTexts(), (QStringList{"General", "10.0.0.1"}));
}

void MainWindowTest::connectReplacesDeviceTabs_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("tabs");
    QTest::newRow("new addresses")
        << "10.0.0.3\n10.0.0.1" << QStringList{"General", "10.0.0.3", "10.0.0.1"};
    QTest::newRow("empty text") << "" << QStringList{"General"};
    // The caption is the address as it was read, not as it was typed: the blanks are gone and
    // 1.2.3 shows as 1.2.0.3.
    QTest::newRow("tabs named as connected")
        << " 10.0.0.6 \n1.2.3" << QStringList{"General", "10.0.0.6", "1.2.0.3"};
}

void MainWindowTest::connectReplacesDeviceTabs()
{
    QFETCH(QString, second);
    QFETCH(QStringList, tabs);

    connectTo(QStringLiteral("10.0.0.1\n10.0.0.2"));
    QCOMPARE(tabTexts(), (QStringList{"General", "10.0.0.1", "10.0.0.2"}));
    connectTo(second);
    QCOMPARE(tabTexts(), tabs);

    // The old pages go on the event loop without touching the new tabs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // One pass for the controllers and another for pages whose deletion is posted when their
    // controller goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(tabTexts(), tabs);
}

void MainWindowTest::packageChooserReplacesList()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The files are empty but exist on disk, so the chooser has real names to accept.
    for (const char* name : {"tvx2_2.1.deb", "tvx2-tools_2.1.deb"})
    {
        QFile file(dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    auto* list = child<QListView>("packagesListView");
    // Asks the view for its model on each call, so it still works if the window sets another
    // model. A view without a model counts as an empty list.
    const auto shownPackages = [list]
    {
        QStringList packages;
        for (int row = 0; list->model() && row < list->model()->rowCount(); ++row)
            packages.append(list->model()->index(row, 0).data().toString());
        return packages;
    };

    // Makes the same choice twice. If the second choice were appended to the first, the list would
    // hold four entries instead of the two expected below.
    for (int round = 0; round < 2; ++round)
    {
        QTest::mouseClick(child<QPushButton>("addPackageButton"), Qt::LeftButton);
        QFileDialog* chooser = nullptr;
        QTRY_VERIFY((chooser = m_window->findChild<QFileDialog*>()) && chooser->isVisible());
        QCOMPARE(chooser->windowTitle(), QStringLiteral("Choose Packages"));
        QCOMPARE(chooser->nameFilters(), QStringList{QStringLiteral("Debian Packages (*.deb)")});
        chooser->setDirectory(dir.path());
        // Several names are passed in the form the dialog's file name field uses, each in quotes
        // with a blank between them.
        chooser->selectFile(QStringLiteral("\"tvx2_2.1.deb\" \"tvx2-tools_2.1.deb\""));
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(chooser)->accept();  // as the Open button does
        // Waits until the chooser is deleted, not just hidden, since the next search would
        // otherwise find the old one.
        QTRY_VERIFY(!m_window->findChild<QFileDialog*>());
    }
    QCOMPARE(shownPackages(),
             (QStringList{dir.filePath("tvx2_2.1.deb"), dir.filePath("tvx2-tools_2.1.deb")}));

    QTest::mouseClick(child<QPushButton>("addPackageButton"), Qt::LeftButton);
    QFileDialog* chooser = nullptr;
    QTRY_VERIFY((chooser = m_window->findChild<QFileDialog*>()) && chooser->isVisible());
    chooser->reject();
    QTRY_VERIFY(!m_window->findChild<QFileDialog*>());
    // Cancelling counts as choosing nothing: the two packages from before are gone.
    QCOMPARE(shownPackages(), QStringList{});
}

void MainWindowTest::scanButtonShowsScanInProgress()
{
    auto* scanButton = child<QPushButton>("scanButton");
    auto* addressEdit = child<QPlainTextEdit>("addressEdit");
    // Leaves an old address in the field to show that starting a scan empties it.
    addressEdit->setPlainText(QStringLiteral("10.0.0.99\n"));

    QTest::mouseClick(scanButton, Qt::LeftButton);
    QCOMPARE(scanButton->text(), QStringLiteral("Scan in progress..."));
    QVERIFY(!scanButton->isEnabled());
    QCOMPARE(addressEdit->toPlainText(), QString());

    // What the controller reports while the scan runs and when it ends.
    m_window->onMachineFoundFromNetwork(QStringLiteral("10.0.0.7"));
    // The same address is reported twice on purpose: the window appends a line for each report and
    // doesn't drop duplicates.
    m_window->onMachineFoundFromNetwork(QStringLiteral("10.0.0.7"));
    QCOMPARE(addressEdit->toPlainText(), QStringLiteral("10.0.0.7\n10.0.0.7\n"));
    QVERIFY(!scanButton->isEnabled());
    m_window->onNetworkScanFinished();
    QCOMPARE(scanButton->text(), QStringLiteral("Scan"));
    QVERIFY(scanButton->isEnabled());
}

void MainWindowTest::deviceTabsShowTheirShellsState()
{
    connectTo(QStringLiteral("10.0.0.5\n10.0.0.6"));
    auto* tabs = child<QTabWidget>("tabWidget");
    // Pairs the tooltip with the icon drawn as a 12 pixel image. QIcon has no comparison of its
    // own, while QImage compares pixel by pixel.
    const auto looks = [tabs](int tab)
    { return qMakePair(tabs->tabToolTip(tab), tabs->tabIcon(tab).pixmap(12).toImage()); };

    QCOMPARE(tabs->tabToolTip(1), QStringLiteral("connecting"));
    const auto connecting = looks(1);
    QVERIFY(!connecting.second.isNull());
    // The last two starts belong to the two devices just connected, in tab order. With nine starts
    // in all, first is 7, so tab 1 has process 7 and tab 2 has process 8.
    const int first = m_processes.starts.size() - 2;
    // A bare line break is enough output for the state to change to connected.
    m_processes.starts.at(first + 1).process->sendOutput("\r\n");
    QCOMPARE(tabs->tabToolTip(2), QStringLiteral("connected"));
    QVERIFY(looks(2).second != connecting.second);
    QCOMPARE(looks(1), connecting);
    // The first shell ends without having sent anything, so its tab goes from connecting straight
    // to ended.
    m_processes.starts.at(first).process->finish(0);
    QCOMPARE(tabs->tabToolTip(1), QStringLiteral("ended"));
    // Together with the check of tab 2 above, this shows that the three states have three
    // different icons.
    QVERIFY(looks(1).second != connecting.second && looks(1).second != looks(2).second);
    // The caption stays the address.
    QCOMPARE(tabTexts(), (QStringList{"General", "10.0.0.5", "10.0.0.6"}));
}

void MainWindowTest::helpMenuShowsAboutBox()
{
    QAction* about = child<QAction>("actionAbout");
    const QList<QAction*> menus = m_window->menuBar()->actions();
    const auto help = std::find_if(menus.begin(), menus.end(), [](QAction* menu)
                                   { return menu->text() == QStringLiteral("Help"); });
    // Leaves the test when there is no Help menu, before the end iterator would be dereferenced on
    // the next line.
    QVERIFY(help != menus.end());
    QVERIFY((*help)->menu()->actions().contains(about));

    // The box is opened, not run: the trigger returns with the box on screen.
    about->trigger();
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = m_window->findChild<QMessageBox*>()) && box->isVisible());
    QCOMPARE(box->windowTitle(), QStringLiteral("About TVX2 - Helper Tool"));
    QVERIFY2(box->text().contains(QStringLiteral("<h3>TVX2 - Helper Tool</h3>")), qPrintable(box->text()));
    QVERIFY2(box->text().contains(QStringLiteral("Version 1.0.1.0")), qPrintable(box->text()));
    // qVersion() is the version of the Qt library loaded at run time, which can differ from the
    // one compiled against.
    QVERIFY2(box->text().contains(QString::fromLatin1(qVersion())), qPrintable(box->text()));

    box->accept();
    // findChild() also finds hidden boxes, so this passes once the closed box has been deleted.
    QTRY_VERIFY(!m_window->findChild<QMessageBox*>());
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
