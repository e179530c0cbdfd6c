/*
 * Creates a controller per valid address, runs actions on all of them and drives the network
 * scanner. Most results leave as signals: the window adds a tab for addMachine, and supplies its
 * package list when requestLatestPackages is emitted. Bulk actions go through runOnAll(), which
 * makes one command per controller, lists them in the results model and only then starts them. The
 * position in m_machines links a controller to its tab and its result row, so additions and
 * removals must keep that order.
 */
#include "MainCtrl.h"

#include <QDir>
#include <QPointer>
#include <QProcess>

#include "BulkResultsModel.h"
#include "ChildOutput.h"
#include "MachineAddress.h"
#include "ScanOutput.h"
#include "ToolLog/LogStatement.h"
#include "device/BulkCommand.h"
#include "device/DeviceCommands.h"
#include "device/MachineCtrl.h"

namespace
{

// The maker's console scanner, looked for beside the working directory.
#ifdef Q_OS_WIN
const QString kScannerProgram = QStringLiteral("scanner\\hostvane_console.exe");
#else
const QString kScannerProgram = QStringLiteral("scanner/hostvane_console");
#endif

}  // namespace

// The results model is a child of this object and is deleted with it.
MainCtrl::MainCtrl(ProcessFactory& processFactory, HostKeyStore& hostKeys)
    : m_processFactory(processFactory), m_hostKeys(hostKeys), m_bulkResults(new BulkResultsModel(this))
{
}

MainCtrl::~MainCtrl() = default;

void MainCtrl::connectToMachines(const QString& addresses, const QString& password)
{
    // Dropping the last reference only schedules a controller's deletion, so its page still exists
    // while the window removes the tabs on clearMachines.
    m_machines.clear();
    emit clearMachines();

    int index = 0;
    const QStringList lines = addresses.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
    {
        const QString address = machineAddress(line);
        if (address.isEmpty())
            continue;

        // Controllers die on the event loop, never inside a call that one of
        // their own signals made.
        QSharedPointer<MachineCtrl> machine(new MachineCtrl(this, this), &QObject::deleteLater);
        connect(machine.data(), &MachineCtrl::onRequestUpdateFromPackages, this,
                &MainCtrl::onMachineUpdateFromPackages);
        connect(machine.data(), &MachineCtrl::restart, this, &MainCtrl::onMachineRestart);
        machine->setAddress(address);
        machine->setPassword(password);
        machine->start();

        // The controller must be in the list before the signal, because the window fetches it with
        // machineAt(index) while handling it.
        m_machines.append(machine);
        emit addMachine(index);
        ++index;
    }
}

void MainCtrl::updateAllFromInternet()
{
    runOnAll(tr("Update all machines from Internet"), DeviceCommands::updateFromInternetCommand(), {});
}

void MainCtrl::updateAllFromPackages()
{
    // The window answers with setPackages before this emit returns.
    emit requestLatestPackages();
    if (m_packages.isEmpty())
    {
        emit bulkActionRefused(
            tr("No packages chosen: add them with \"Add package(s)\" first."));
        return;
    }
    runOnAll(tr("Update all machines from packages"),
             DeviceCommands::installPackagesCommand(m_packages), m_packages);
}

void MainCtrl::runOnAll(const QString& action, const QString& command, const QStringList& uploads)
{
    TOOLLOG(ToolLogging::LogLevel::Info) << "MainCtrl:" << action << "on" << m_machines.size() << "devices";
    // The commands are in the order of m_machines, which makes result row 0 the device of tab 1.
    QList<BulkCommand*> commands;
    for (const QSharedPointer<MachineCtrl>& machine : qAsConst(m_machines))
        commands.append(machine->createBulkCommand(action, command, uploads));
    // The rows exist before the first result: a device that is down has its
    // "not connected" at once.
    m_bulkResults->begin(action, commands);
    emit bulkActionStarted();
    for (BulkCommand* bulkCommand : qAsConst(commands))
        bulkCommand->start();
}

void MainCtrl::removeMachine(int tabIndex)
{
    // Tab 0 is the General page. Tab 1 becomes position 0, while tab 0 becomes -1 and is ignored.
    const int position = tabIndex - 1;
    if (position >= 0 && position < m_machines.size())
        m_machines.removeAt(position);
}

QSharedPointer<MachineCtrl> MainCtrl::machineAt(int index) const
{
    // An index outside the list gives a null pointer, which callers must check.
    return m_machines.value(index);
}

QStringList MainCtrl::packages() const
{
    return m_packages;
}

void MainCtrl::setPackages(const QStringList& packages)
{
    m_packages = packages;
}

void MainCtrl::scanNetwork(const QString& range)
{
    TOOLLOG(ToolLogging::LogLevel::Debug) << "MainCtrl::scanNetwork" << range;

    // The process has no parent; the handlers below delete it, either when it finishes or when it
    // fails to start.
    const QPointer<QProcess> scanner = new QProcess;
    connect(scanner, &QProcess::readyReadStandardOutput, this,
            [this, scanner]
            {
                const QString chunk = decodeUtf8UntilNul(scanner->readAllStandardOutput());
                TOOLLOG(ToolLogging::LogLevel::Debug) << chunk;
                // Addresses are passed on as output arrives, so the window's list grows during the
                // scan.
                const QStringList addresses = parseScanOutput(chunk);
                for (const QString& address : addresses)
                    emit machineFoundFromNetwork(address);
            });
    connect(scanner, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this, scanner]
            {
                TOOLLOG(ToolLogging::LogLevel::Debug) << "MainCtrl::scanNetwork: Finished scanning.";
                emit networkScanFinished();
                scanner->deleteLater();
            });
    // A scanner that never starts never finishes either; the scan ends here
    // instead, or the window would wait for it forever.
    connect(scanner, &QProcess::errorOccurred, this,
            [this, scanner](QProcess::ProcessError error)
            {
                // Other errors, such as a crash, are followed by finished(). Ending the scan here
                // for them too would report its end twice.
                if (error != QProcess::FailedToStart)
                    return;
                TOOLLOG(ToolLogging::LogLevel::Warn)
                    << "MainCtrl::scanNetwork: the scanner could not be started:"
                    << scanner->errorString();
                emit networkScanFailed(scanner->errorString());
                emit networkScanFinished();
                scanner->deleteLater();
            });

    scanner->setWorkingDirectory(QDir::currentPath());
    scanner->start(kScannerProgram, {QStringLiteral("/r:%1").arg(range)}, QIODevice::ReadWrite);
}

ProcessFactory& MainCtrl::processFactory() const
{
    return m_processFactory;
}

HostKeyStore& MainCtrl::hostKeys() const
{
    return m_hostKeys;
}

BulkResultsModel& MainCtrl::bulkResults() const
{
    return *m_bulkResults;
}

QString MainCtrl::fallbackPassword() const
{
    return m_fallbackPassword;
}

void MainCtrl::setFallbackPassword(const QString& password)
{
    m_fallbackPassword = password;
}

bool MainCtrl::settingsFileInUse() const
{
    // The pointer is null once the copy has finished, and also when its process object was deleted
    // before that.
    return !m_settingsCopy.isNull();
}

void MainCtrl::useSettingsFile(QProcess* copy)
{
    m_settingsCopy = copy;
    // Free as soon as the copy has ended, not only once it has been deleted.
    connect(copy, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this, copy]
            {
                // A newer copy may have taken the file by now; the end of an older one must not
                // release it.
                if (m_settingsCopy == copy)
                    m_settingsCopy.clear();
            });
}

void MainCtrl::onMachineUpdateFromPackages()
{
    // The window answers with setPackages before this emit returns, so the
    // asking controller finds the current list right after its own signal.
    emit requestLatestPackages();
}

void MainCtrl::onMachineRestart()
{
    // sender() is set only while a signal is being delivered, so a direct call of this slot does
    // nothing.
    auto* machine = qobject_cast<MachineCtrl*>(sender());
    if (!machine)
        return;
    for (int i = 0; i < m_machines.size(); ++i)
    {
        if (m_machines.at(i).data() == machine)
        {
            // Later controllers move down by one position, as their tabs do when this controller's
            // page goes.
            m_machines.removeAt(i);
            return;
        }
    }
}
