#pragma once

#include <QMainWindow>
#include <QPointer>

#include <memory>

#include "device/ShellState.h"

namespace Ui
{
class MainWindow;
}

class BulkResultsWindow;
class HostKeyStore;
class MainCtrl;
class PasswordStore;
class ProcessFactory;
class QStringListModel;
class ToolPasswords;

// The tool's only window: the "General" tab with the fleet controls and one
// tab per connected device.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow(PasswordStore& passwordStore, ProcessFactory& processFactory,
               HostKeyStore& hostKeys, QWidget* parent = nullptr);
    ~MainWindow() override;

public slots:
    void onClearMachines();
    void onAddMachine(int index);
    void onRequestLatestPackages();
    void onMachineFoundFromNetwork(QString address);
    void onNetworkScanFinished();
    void onNetworkScanFailed(const QString& reason);
    void onBulkActionRefused(const QString& reason);
    void onTabCloseRequested(int index);

private slots:
    void on_connectButton_clicked();
    void on_addPackageButton_clicked();
    void on_updateAllInternetButton_clicked();
    void on_updateAllFromPackages_clicked();
    void on_scanButton_clicked();
    void on_actionPasswords_triggered();
    void on_actionAbout_triggered();
    void onPackagesChosen(const QStringList& paths);
    void onPasswordsChanged();

private:
    // The state of a device tab's shell, as the tab's icon and tooltip.
    void showShellState(QWidget* page, ShellState state);
    std::unique_ptr<Ui::MainWindow> m_ui;
    QPointer<MainCtrl> m_mainCtrl;
    QStringListModel* m_packagesModel = nullptr;
    BulkResultsWindow* m_bulkResultsWindow = nullptr;
    ToolPasswords* m_passwords = nullptr;
    // What the Password field was last given from the stored default, so that
    // a newly stored default replaces it only while the user has not typed.
    QString m_shownDefaultPassword;
};
