#pragma once

#include <QChar>
#include <QMap>
#include <QString>
#include <QWidget>

#include <memory>

#include "device/ShellState.h"

namespace Ui
{
class MachinePage;
}

class DeviceConsole;
class TvxSettingsForm;

// The tab page of one device: a console with everything the device's shell
// and file copies print, an input line for shell lines and the action
// buttons. It does no work itself: every action is a signal for its
// controller, which sends console text back through the slots.
class MachinePage : public QWidget
{
    Q_OBJECT
public:
    explicit MachinePage(QWidget* parent = nullptr);
    ~MachinePage() override;

public slots:
    void onInputMessage(QString message);
    void onErrorMessage(QString message);
    // A line of the tool's own: what an action came to.
    void onNotice(QString line);
    void onNewSetting(QString key, QString value);
    void onSaveSettings(QMap<QString, QString> settings);
    void onCancel();
    void onSettingsUploaded();
    // Actions wait for a connected shell; an ended one offers Reconnect.
    void onShellStateChanged(ShellState state);
    // The next line typed is a password: it is not shown.
    void onPasswordAsked();

signals:
    void updateFromInternet();
    void updateFromPackages();
    void restartSoftware();
    void downloadLogs();
    void showSettings();
    void userInput(QString input);
    void controlCharacter(QChar character);
    void downloadSettings();
    void saveSettings(QMap<QString, QString> settings);
    void clearCache();
    void updateTime();
    void reconnect();

private slots:
    void on_packageUpdateButton_clicked();
    void on_internetUpdateButton_clicked();
    void on_restartButton_clicked();
    void on_downloadLogsButton_clicked();
    void on_pushButton_clicked();
    void on_inputEdit_returnPressed();
    void on_controlButton_clicked();
    void on_realtimeLogsButton_clicked();
    void on_changeSettingsButton_clicked();
    void on_clearCacheButton_clicked();
    void on_updateTimeButton_clicked();
    void on_reconnectButton_clicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::MachinePage> m_ui;
    std::unique_ptr<DeviceConsole> m_console;
    // The device's settings editor, a window of its own.
    std::unique_ptr<TvxSettingsForm> m_settingsForm;
};
