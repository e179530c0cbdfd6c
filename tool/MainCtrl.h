#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class BulkResultsModel;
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
    // The results of the last action for all devices.
    BulkResultsModel& bulkResults() const;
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
    // An action for all devices has started; bulkResults() has its rows.
    void bulkActionStarted();
    // An action for all devices had nothing to do; `reason` says why.
    void bulkActionRefused(QString reason);

private:
    // Runs `command` on every device, after copying `uploads` when there are any.
    void runOnAll(const QString& action, const QString& command, const QStringList& uploads);

    ProcessFactory& m_processFactory;
    HostKeyStore& m_hostKeys;
    QList<QSharedPointer<MachineCtrl>> m_machines;
    BulkResultsModel* m_bulkResults;
    QStringList m_packages;
    QString m_fallbackPassword;
    QPointer<QProcess> m_settingsCopy;
};
