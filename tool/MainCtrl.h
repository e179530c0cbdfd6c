#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class MachineCtrl;
class ProcessFactory;

// Keeps the connected devices (list position i is tab i + 1 of the main
// window), fans the "all machines" actions out to them and hands them the
// package list the window last chose.
class MainCtrl : public QObject
{
    Q_OBJECT
public:
    // The controllers start their child processes through `processFactory`.
    explicit MainCtrl(ProcessFactory& processFactory);
    ~MainCtrl() override;

    void connectToMachines(const QString& addresses, const QString& password);
    void updateAllFromInternet();
    void updateAllFromPackages();
    void removeMachine(int tabIndex);
    QSharedPointer<MachineCtrl> machineAt(int index) const;
    QStringList packages() const;
    void setPackages(const QStringList& packages);
    void scanNetwork(const QString& range);
    ProcessFactory& processFactory() const;
    // The fallbackPassword setting, answered when a device asks a second time.
    QString fallbackPassword() const;
    void setFallbackPassword(const QString& password);

public slots:
    void onMachineUpdateFromPackages();
    void onMachineRestart();

signals:
    void clearMachines();
    void addMachine(int index);
    void requestLatestPackages();
    void machineFoundFromNetwork(QString address);
    void networkScanFinished();
    // The scanner could not be started; networkScanFinished() follows.
    void networkScanFailed(QString reason);

private:
    ProcessFactory& m_processFactory;
    QList<QSharedPointer<MachineCtrl>> m_machines;
    QStringList m_packages;
    QString m_fallbackPassword;
};
