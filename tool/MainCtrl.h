#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class HostKeyStore;
class MachineCtrl;
class ProcessFactory;
class QProcess;

// Keeps the connected devices (list position i is tab i + 1 of the main
// window), fans the "all machines" actions out to them and hands them the
// package list the window last chose.
class MainCtrl : public QObject
{
    Q_OBJECT
public:
    // The controllers start their child processes through `processFactory`
    // and check their devices' host keys against `hostKeys`.
    MainCtrl(ProcessFactory& processFactory, HostKeyStore& hostKeys);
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
    HostKeyStore& hostKeys() const;
    // The fallbackPassword setting, answered when a device asks a second time.
    QString fallbackPassword() const;
    void setFallbackPassword(const QString& password);
    // Every device's settings are copied through the same local file; while
    // one copy reads or writes it, a second one would mix two copies' data.
    bool settingsFileInUse() const;
    // `copy` has the local settings file until it has ended.
    void useSettingsFile(QProcess* copy);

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
    HostKeyStore& m_hostKeys;
    QList<QSharedPointer<MachineCtrl>> m_machines;
    QStringList m_packages;
    QString m_fallbackPassword;
    QPointer<QProcess> m_settingsCopy;
};
