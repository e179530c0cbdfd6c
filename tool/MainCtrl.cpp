#include "MainCtrl.h"

#include <QAbstractSocket>
#include <QHostAddress>

#include "ToolLog/LogStatement.h"
#include "device/MachineCtrl.h"

MainCtrl::MainCtrl() = default;

MainCtrl::~MainCtrl() = default;

void MainCtrl::connectToMachines(const QString& addresses, const QString& password)
{
    m_machines.clear();
    emit clearMachines();

    int index = 0;
    const QStringList lines = addresses.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
    {
        if (QHostAddress(line).protocol() != QAbstractSocket::IPv4Protocol)
            continue;

        // Controllers die on the event loop, never inside a call that one of
        // their own signals made.
        QSharedPointer<MachineCtrl> machine(new MachineCtrl(this, this), &QObject::deleteLater);
        connect(machine.data(), &MachineCtrl::onRequestUpdateFromPackages, this,
                &MainCtrl::onMachineUpdateFromPackages);
        connect(machine.data(), &MachineCtrl::restart, this, &MainCtrl::onMachineRestart);
        machine->setAddress(line);
        machine->setPassword(password);
        machine->start();

        m_machines.append(machine);
        emit addMachine(index);
        ++index;
    }
}

void MainCtrl::updateAllFromInternet()
{
    for (const QSharedPointer<MachineCtrl>& machine : qAsConst(m_machines))
        machine->onUpdateFromInternet();
}

void MainCtrl::updateAllFromPackages()
{
    for (const QSharedPointer<MachineCtrl>& machine : qAsConst(m_machines))
        machine->onUpdateFromPackages();
}

void MainCtrl::removeMachine(int tabIndex)
{
    const int position = tabIndex - 1;
    if (position >= 0 && position < m_machines.size())
        m_machines.removeAt(position);
}

QSharedPointer<MachineCtrl> MainCtrl::machineAt(int index) const
{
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
}

void MainCtrl::onMachineUpdateFromPackages()
{
    // The window answers with setPackages before this emit returns, so the
    // asking controller finds the current list right after its own signal.
    emit requestLatestPackages();
}

void MainCtrl::onMachineRestart()
{
    auto* machine = qobject_cast<MachineCtrl*>(sender());
    if (!machine)
        return;
    for (int i = 0; i < m_machines.size(); ++i)
    {
        if (m_machines.at(i).data() == machine)
        {
            m_machines.removeAt(i);
            return;
        }
    }
}
