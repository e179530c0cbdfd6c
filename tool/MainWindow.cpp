/*
 * Connects the form's widgets to MainCtrl, which does the work. Button slots pass the entered text
 * to the controller, and its signals come back to add tabs, fill the address box and report scans
 * or refused actions. Tab 0 is the General page and device tabs follow in the controller's order.
 * Device pages belong to their controllers, so code here looks a page's tab up when it needs it.
 * Dialogs are opened without blocking and delete themselves on closing. Passwords arrive later,
 * through onPasswordsChanged().
 */
#include "MainWindow.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QStringListModel>
#include <QStyle>
#include <QTabBar>

#include "BulkResultsWindow.h"
#include "MainCtrl.h"
#include "NetworkRanges.h"
#include "PasswordsDialog.h"
#include "ToolFont.h"
#include "ToolPasswords.h"
#include "device/MachineCtrl.h"
#include "device/MachinePage.h"
#include "ui_MainWindow.h"

namespace
{

// A dot: amber while connecting, green when connected, red once ended.
QIcon shellStateIcon(ShellState state)
{
    // Indexed by the state's numeric value, so the order must follow ShellState, and a further
    // state would need a further colour.
    static const QColor colours[] = {{230, 170, 0}, {40, 180, 40}, {210, 50, 50}};
    QPixmap dot(12, 12);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours[static_cast<int>(state)]);
    // The circle leaves one pixel free on each side of the 12 pixel square, which gives the
    // smoothed edge room.
    painter.drawEllipse(1, 1, 10, 10);
    return QIcon(dot);
}

}  // namespace

MainWindow::MainWindow(PasswordStore& passwordStore, ProcessFactory& processFactory,
                       HostKeyStore& hostKeys, QWidget* parent)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::MainWindow>())
{
    m_ui->setupUi(this);
    setFont(toolFont(font()));

    // The form is laid out for one size only; the menu bar comes on top of it.
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // The menu bar's height is added to the form's: a form 500 high with a menu bar of 22 becomes
    // 522.
    setFixedSize(width(), height() + m_ui->menuBar->sizeHint().height());

    setWindowTitle(tr("%1 v.%2").arg(QCoreApplication::applicationName(),
                                     QCoreApplication::applicationVersion()));

    QTabBar* tabBar = m_ui->tabWidget->tabBar();
    m_ui->tabWidget->setTabsClosable(true);
    // The style decides on which side the close button sits, and tabButton() finds it only when
    // asked for that side.
    const auto closeSide = static_cast<QTabBar::ButtonPosition>(
        tabBar->style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, tabBar));
    // A blank of the close button's size keeps the tab bar as tall as it is
    // with device tabs, so the General page does not move when they appear.
    QWidget* closeButton = tabBar->tabButton(0, closeSide);
    auto* closeButtonBlank = new QWidget(tabBar);
    closeButtonBlank->setFixedSize(closeButton->size());
    tabBar->setTabButton(0, closeSide, closeButtonBlank);
    // setTabButton() hides the button it replaces but does not delete it. Its size has been read
    // above, so it can go now.
    delete closeButton;
    connect(m_ui->tabWidget, &QTabWidget::tabCloseRequested, this,
            &MainWindow::onTabCloseRequested);

    // Has no parent, so the destructor deletes it. The connections below are made before any user
    // action can make it emit.
    m_mainCtrl = new MainCtrl(processFactory, hostKeys);
    connect(m_mainCtrl, &MainCtrl::clearMachines, this, &MainWindow::onClearMachines);
    connect(m_mainCtrl, &MainCtrl::addMachine, this, &MainWindow::onAddMachine);
    connect(m_mainCtrl, &MainCtrl::requestLatestPackages, this,
            &MainWindow::onRequestLatestPackages);
    connect(m_mainCtrl, &MainCtrl::machineFoundFromNetwork, this,
            &MainWindow::onMachineFoundFromNetwork);
    connect(m_mainCtrl, &MainCtrl::networkScanFinished, this, &MainWindow::onNetworkScanFinished);
    connect(m_mainCtrl, &MainCtrl::networkScanFailed, this, &MainWindow::onNetworkScanFailed);
    // The window refers to a model that m_mainCtrl owns.
    m_bulkResultsWindow = new BulkResultsWindow(m_mainCtrl->bulkResults(), this);
    connect(m_mainCtrl, &MainCtrl::bulkActionStarted, m_bulkResultsWindow,
            &BulkResultsWindow::onActionStarted);
    connect(m_mainCtrl, &MainCtrl::bulkActionRefused, this, &MainWindow::onBulkActionRefused);
    m_packagesModel = new QStringListModel(this);
    m_ui->packagesListView->setModel(m_packagesModel);

    const QString ranges = formatAddressRanges(localAddressEntries());
    // With no local range found, the field keeps the text from the form.
    if (!ranges.isEmpty())
        m_ui->addressRangeEdit->setText(ranges);

    // The stored passwords arrive from the credential store in the background.
    m_passwords = new ToolPasswords(passwordStore, this);
    // Connected before load(), so that the first change cannot be missed.
    connect(m_passwords, &ToolPasswords::changed, this, &MainWindow::onPasswordsChanged);
    m_passwords->load();
}

MainWindow::~MainWindow()
{
    // The results window is a child of this window and is destroyed later than this, so its
    // destructor must not touch the model.
    delete m_mainCtrl;
    delete m_packagesModel;
}

void MainWindow::onClearMachines()
{
    // Pages belong to their controllers: removing the tab leaves them alone.
    for (int i = m_ui->tabWidget->count() - 1; i >= 1; --i)
        m_ui->tabWidget->removeTab(i);
}

void MainWindow::onAddMachine(int index)
{
    const QSharedPointer<MachineCtrl> machine = m_mainCtrl->machineAt(index);
    if (!machine)
        return;
    // The lambda below may run when the page is already gone. The QPointer is then null, indexOf()
    // finds no tab and showShellState() returns.
    const QPointer<MachinePage> page = machine->page().data();
    m_ui->tabWidget->addTab(page, machine->address());
    // The controller was started before addMachine was emitted, so its current state is shown
    // here; the connection brings only later changes. The tab must already exist for the icon to
    // be set.
    showShellState(page, machine->shellState());
    connect(machine.data(), &MachineCtrl::shellStateChanged, this,
            [this, page](ShellState state) { showShellState(page, state); });
}

void MainWindow::showShellState(QWidget* page, ShellState state)
{
    // Found by page, because a tab's number changes when one before it is closed.
    const int tab = m_ui->tabWidget->indexOf(page);
    if (tab < 0)
        return;
    m_ui->tabWidget->setTabIcon(tab, shellStateIcon(state));
    m_ui->tabWidget->setTabToolTip(tab, shellStateName(state));
}

void MainWindow::onRequestLatestPackages()
{
    // Must stay a direct, synchronous answer, since the controller reads the list as soon as its
    // emit returns.
    m_mainCtrl->setPackages(m_packagesModel->stringList());
}

void MainWindow::onMachineFoundFromNetwork(QString address)
{
    // The line break keeps one address per line, which is how connectToMachines() splits the text.
    m_ui->addressEdit->setPlainText(m_ui->addressEdit->toPlainText() + address + QLatin1Char('\n'));
}

// Also runs after a scanner that could not start, so the button becomes usable again in both
// cases.
void MainWindow::onNetworkScanFinished()
{
    m_ui->scanButton->setText(tr("Scan"));
    m_ui->scanButton->setEnabled(true);
}

void MainWindow::onNetworkScanFailed(const QString& reason)
{
    // open() returns at once, so the controller can go on to emit networkScanFinished while the
    // message is still showing.
    auto* message = new QMessageBox(QMessageBox::Warning, tr("Scan"),
                                    tr("The network scanner could not be started: %1").arg(reason),
                                    QMessageBox::Ok, this);
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->open();
}

void MainWindow::onBulkActionRefused(const QString& reason)
{
    auto* message =
        new QMessageBox(QMessageBox::Information, tr("Update all machines"), reason, QMessageBox::Ok, this);
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->open();
}

void MainWindow::onTabCloseRequested(int index)
{
    // The tab goes when the controller's page is deleted.
    m_mainCtrl->removeMachine(index);
}

void MainWindow::on_connectButton_clicked()
{
    m_mainCtrl->connectToMachines(m_ui->addressEdit->toPlainText(), m_ui->passwordEdit->text());
}

void MainWindow::on_addPackageButton_clicked()
{
    // The choice arrives later through filesSelected or rejected, as open() does not wait for it.
    auto* chooser = new QFileDialog(this, tr("Choose Packages"), QString(),
                                    tr("Debian Packages") + QStringLiteral(" (*.deb)"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFiles);
    connect(chooser, &QFileDialog::filesSelected, this, &MainWindow::onPackagesChosen);
    // A cancelled choice is an empty one.
    connect(chooser, &QDialog::rejected, this, [this] { onPackagesChosen(QStringList()); });
    chooser->open();
}

void MainWindow::onPackagesChosen(const QStringList& paths)
{
    // Replaces the previous list instead of adding to it, so a cancelled dialog empties it.
    m_packagesModel->setStringList(paths);
    m_ui->packagesListView->setModel(m_packagesModel);
}

void MainWindow::on_updateAllInternetButton_clicked()
{
    m_mainCtrl->updateAllFromInternet();
}

void MainWindow::on_updateAllFromPackages_clicked()
{
    m_mainCtrl->updateAllFromPackages();
}

void MainWindow::on_scanButton_clicked()
{
    const QString range = m_ui->addressRangeEdit->text();
    // The box is emptied so that it ends up with the addresses of this scan alone.
    m_ui->addressEdit->clear();
    m_ui->scanButton->setText(tr("Scan in progress..."));
    // The button is disabled before the scan starts. A start that fails at once enables it again
    // from within scanNetwork(), and disabling it after that call would leave it stuck. Until the
    // scan ends, no second one can be started here.
    m_ui->scanButton->setEnabled(false);
    m_mainCtrl->scanNetwork(range);
}

void MainWindow::on_actionPasswords_triggered()
{
    // The dialog works on the shared ToolPasswords object, so the window hears of changes through
    // the same signal as after loading.
    auto* dialog = new PasswordsDialog(*m_passwords, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void MainWindow::on_actionAbout_triggered()
{
    const QString name = QCoreApplication::applicationName();
    auto* about = new QMessageBox(
        QMessageBox::NoIcon, tr("About %1").arg(name),
        tr("<h3>%1</h3><p>Version %2</p><p>Built with Qt %3, running on Qt %4.</p>")
            .arg(name.toHtmlEscaped(), QCoreApplication::applicationVersion().toHtmlEscaped(),
                 QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion())),
        QMessageBox::Ok, this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->open();
}

void MainWindow::onPasswordsChanged()
{
    // The passwords dialog can be opened only once the stored passwords have been read.
    m_ui->actionPasswords->setEnabled(m_passwords->isLoaded());
    m_mainCtrl->setFallbackPassword(m_passwords->fallbackPassword());
    // The field follows the stored default only while it still shows the last one put there. If
    // "a" was filled in and the user typed "b", a new default "c" leaves "b" alone; an untouched
    // "a" becomes "c".
    if (m_ui->passwordEdit->text() == m_shownDefaultPassword)
    {
        m_shownDefaultPassword = m_passwords->defaultPassword();
        m_ui->passwordEdit->setText(m_shownDefaultPassword);
    }
}
