#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

#include <memory>

namespace Ui
{
class TvxSettingsForm;
}

// The editor window of one device's settings: keys are shown, values can be
// changed, and Save hands the whole table back as a map.
class TvxSettingsForm : public QWidget
{
    Q_OBJECT
public:
    explicit TvxSettingsForm(QWidget* parent = nullptr);
    ~TvxSettingsForm() override;

    void addSetting(const QString& key, const QString& value);
    void clearSettings();

signals:
    void saveSettings(QMap<QString, QString> settings);
    void cancel();

private slots:
    void on_saveButton_clicked();
    void on_cancelButton_clicked();

private:
    std::unique_ptr<Ui::TvxSettingsForm> m_ui;
};
